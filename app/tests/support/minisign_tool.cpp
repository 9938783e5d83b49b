/*
 * Drives the external minisign program through run_program to make key pairs and signatures inside
 * a caller-owned folder, and wraps libsodium's original Base64 variant with padding for the text
 * forms the update check takes. The constructor runs key generation once and stores both key
 * paths. sign writes the data to a fixed message file in that same folder, runs the signer over it
 * and reads the signature file back. Because those file names are fixed, sign calls on one key
 * pair must not overlap.
 */
#include "minisign_tool.hpp"

#include <sodium.h>

#include <stdexcept>
#include <system_error>
#include <vector>

#include "child_process.hpp"
#include "temp_dir.hpp"

namespace lab_plv_desktop::testing {
namespace fs = std::filesystem;

namespace {

// Every failure becomes std::runtime_error: an empty configured program path, a launch error, or a
// nonzero exit. The last case carries the run's error output in the message.
void run_minisign(const std::vector<std::string>& arguments) {
  const std::string program = PARLEVO_MINISIGN_PROGRAM;
  if (program.empty()) throw std::runtime_error("minisign not found at configure time (apt-get install minisign)");
  std::error_code error;
  auto run = run_program(program, arguments, error);
  if (!run) throw std::runtime_error("cannot run " + program + ": " + error.message());
  if (!run->status.success()) throw std::runtime_error("minisign failed: " + run->error_output);
}

}  // namespace

MinisignKeyPair::MinisignKeyPair(fs::path dir, std::string name)
    : dir_(std::move(dir)), public_key_(dir_ / (name + ".pub")), secret_key_(dir_ / (name + ".key")) {
  run_minisign({"-G", "-W", "-f", "-p", public_key_.string(), "-s", secret_key_.string()});
}

std::string MinisignKeyPair::public_key_text() const { return read_file(public_key_); }

std::string MinisignKeyPair::public_key_base64() const { return base64_encode(public_key_text()); }

std::string MinisignKeyPair::sign(const std::string& data, SignatureForm form,
                                  const std::string& trusted_comment) const {
  const fs::path message = dir_ / "message.bin";
  const fs::path signature = dir_ / "message.bin.minisig";
  write_file(message, data);
  // -x names the signature file explicitly and -t fixes the trusted comment, so the read below
  // finds the file and its content is predictable.
  std::vector<std::string> arguments{"-S", "-s", secret_key_.string(), "-m", message.string(),
                                     "-x", signature.string(), "-t", trusted_comment};
  if (form == SignatureForm::legacy) arguments.push_back("-l");
  run_minisign(arguments);
  return read_file(signature);
}

std::string MinisignKeyPair::sign_base64(const std::string& data, SignatureForm form) const {
  return base64_encode(sign(data, form));
}

std::string base64_encode(std::string_view bytes) {
  // sodium_base64_encoded_len counts the terminating NUL, so the buffer is one byte longer than
  // the text. For example, 3 input bytes give a length of 5, which is trimmed to 4 characters
  // below.
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

std::string base64_decode(std::string_view text) {
  // Decoded bytes are never more than the text's characters, so text.size() bytes always suffice.
  // length reports the real count, and any nonzero return throws.
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                        nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw std::runtime_error("not Base64: " + std::string(text));
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace lab_plv_desktop::testing
