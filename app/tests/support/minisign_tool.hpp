// Key pairs and signatures made by the real minisign tool, for tests of the
// update signature check.
//
//   MinisignKeyPair keys(temp_dir.path());           // minisign -G -W
//   std::string signature = keys.sign("bytes");      // minisign -S, pre-hashed
//   verify_update_signature("bytes", base64_encode(signature), keys.public_key_base64());
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lab_plv_desktop::testing {

enum class SignatureForm {
  prehashed,  // "ED": the tool's default
  legacy,     // "Ed": minisign -l
};

class MinisignKeyPair {
 public:
  // Generates a passwordless key pair in `dir` (which must exist), as
  // "<name>.pub" and "<name>.key". Throws std::runtime_error when the tool
  // is missing or fails.
  explicit MinisignKeyPair(std::filesystem::path dir, std::string name = "update");

  // The public key file's text, and its Base64 (the form the update check takes).
  std::string public_key_text() const;
  std::string public_key_base64() const;

  // The text of the signature file minisign writes for `data`.
  std::string sign(const std::string& data, SignatureForm form = SignatureForm::prehashed,
                   const std::string& trusted_comment = "timestamp:0\tfile:update.tar.gz") const;
  // Base64 of sign(...): the form a release manifest carries.
  std::string sign_base64(const std::string& data, SignatureForm form = SignatureForm::prehashed) const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path public_key_;
  std::filesystem::path secret_key_;
};

// Standard Base64 with padding. base64_decode throws std::runtime_error on
// text that is not Base64.
std::string base64_encode(std::string_view bytes);
std::string base64_decode(std::string_view text);

}  // namespace lab_plv_desktop::testing
