/*
 * Checks a minisign signature over an update archive with libsodium Ed25519. The key and signature
 * arrive as Base64 of minisign file text; read_public_key and read_signature decode them, split
 * them into lines and copy their fixed-size fields into arrays. verify_update_signature requires
 * matching key IDs, then verifies the archive itself or, for "ED", its BLAKE2b digest. Last, it
 * verifies the global signature over the signature bytes followed by the trusted comment. Each
 * failing step returns its own message.
 */
#include "update_signature.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace lab_plv_desktop {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
// A minisign binary line is 2 algorithm bytes, an 8-byte key ID, then the key or signature.
constexpr std::size_t key_id_size = 8;
constexpr std::size_t algorithm_size = 2;

using KeyId = std::array<unsigned char, key_id_size>;

struct PublicKey {
  KeyId key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
  std::string algorithm;
  KeyId key_id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

// Standard Base64 with padding; the whole text must decode.
std::optional<std::string> base64_decode(std::string_view text) {
  // Every 4 characters decode to at most 3 bytes, plus slack; 8 characters get a 9-byte buffer.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Because `end` is passed, decoding may stop at an invalid character without failing. Requiring
  // `end` at the text's end refuses that case.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

// Base64 that decodes to exactly `size` bytes.
std::optional<std::string> base64_decode_exact(std::string_view text, std::size_t size) {
  auto bytes = base64_decode(text);
  // The size check is what makes the unchecked copies in copy_bytes stay in bounds.
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

// The lines of `text` without their "\n" or "\r\n"; a final line break does
// not start another line. nullopt unless there are exactly `count` lines.
std::optional<std::vector<std::string_view>> lines(std::string_view text, std::size_t count) {
  std::vector<std::string_view> result;
  while (!text.empty()) {
    // "a\r\nb\n" gives two lines, "a", "b"; "a\n\nb" gives three, the middle one empty; empty text
    // gives none.
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    result.push_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  if (result.size() != count) return std::nullopt;
  return result;
}

template <std::size_t N>
void copy_bytes(std::array<unsigned char, N>& out, std::string_view bytes) {
  // Reads exactly N bytes with no length check; callers pass slices sized by base64_decode_exact.
  std::memcpy(out.data(), bytes.data(), N);
}

std::optional<PublicKey> read_public_key(std::string_view public_key) {
  auto text = base64_decode(public_key);
  if (!text) return std::nullopt;
  auto key_lines = lines(*text, 2);
  if (!key_lines || !(*key_lines)[0].starts_with(untrusted_prefix)) return std::nullopt;
  // 2 + 8 + 32 = 42 bytes, and only the "Ed" algorithm is accepted for a key.
  auto bytes = base64_decode_exact((*key_lines)[1], algorithm_size + key_id_size + crypto_sign_PUBLICKEYBYTES);
  if (!bytes || bytes->compare(0, algorithm_size, "Ed") != 0) return std::nullopt;
  PublicKey key;
  copy_bytes(key.key_id, std::string_view(*bytes).substr(algorithm_size, key_id_size));
  copy_bytes(key.key, std::string_view(*bytes).substr(algorithm_size + key_id_size));
  return key;
}

std::optional<Signature> read_signature(std::string_view signature) {
  auto text = base64_decode(signature);
  if (!text) return std::nullopt;
  auto signature_lines = lines(*text, 4);
  if (!signature_lines || !(*signature_lines)[0].starts_with(untrusted_prefix) ||
      !(*signature_lines)[2].starts_with(trusted_prefix)) {
    return std::nullopt;
  }
  // 2 + 8 + 64 = 74 bytes for the signature line; the global signature line is 64 bytes.
  auto bytes = base64_decode_exact((*signature_lines)[1], algorithm_size + key_id_size + crypto_sign_BYTES);
  auto global = base64_decode_exact((*signature_lines)[3], crypto_sign_BYTES);
  if (!bytes || !global) return std::nullopt;
  Signature result;
  result.algorithm = bytes->substr(0, algorithm_size);
  // "Ed" signs the data directly, "ED" signs its hash; verify_update_signature branches on this
  // string.
  if (result.algorithm != "Ed" && result.algorithm != "ED") return std::nullopt;
  copy_bytes(result.key_id, std::string_view(*bytes).substr(algorithm_size, key_id_size));
  copy_bytes(result.signature, std::string_view(*bytes).substr(algorithm_size + key_id_size));
  // Keeps only the text after the prefix; lines already removed the line break.
  result.trusted_comment = (*signature_lines)[2].substr(trusted_prefix.size());
  copy_bytes(result.global_signature, *global);
  return result;
}

bool verify_detached(const std::array<unsigned char, crypto_sign_BYTES>& signature, std::string_view message,
                     const PublicKey& key) {
  return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.key.data()) == 0;
}

}  // namespace

UpdateResult<void> verify_update_signature(std::string_view data, std::string_view signature,
                                           std::string_view public_key) {
  // sodium_init returns 1 when already initialized, so repeated calls pass; only a negative result
  // fails.
  if (sodium_init() < 0) return UpdateError{"signature verifier unavailable"};
  auto key = read_public_key(public_key);
  if (!key) return UpdateError{"invalid update public key"};
  auto parsed = read_signature(signature);
  if (!parsed) return UpdateError{"invalid update signature"};
  // Comparing key IDs before any verification gives a distinct message for a signature made with
  // another key.
  if (parsed->key_id != key->key_id) return UpdateError{"update signature was made with another key"};

  std::string_view signed_bytes = data;
  // An unkeyed 64-byte BLAKE2b digest of the whole archive, used only in the "ED" case.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  if (parsed->algorithm == "ED") {
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    signed_bytes = std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size());
  }
  if (!verify_detached(parsed->signature, signed_bytes, *key)) {
    return UpdateError{"update signature does not match the archive"};
  }

  // The global signature covers the 64 signature bytes followed by the trusted comment's bytes,
  // tying the comment to this signature.
  std::string global_message(reinterpret_cast<const char*>(parsed->signature.data()), parsed->signature.size());
  global_message += parsed->trusted_comment;
  if (!verify_detached(parsed->global_signature, global_message, *key)) {
    return UpdateError{"update signature's trusted comment does not verify"};
  }
  return {};
}

}  // namespace lab_plv_desktop
