/*
 * Unit tests for verify_update_signature, which takes an archive, the Base64 of a minisign
 * signature text and the Base64 of a public key text. The fixture makes a real key pair in a
 * temporary directory. Archives are signed in both the pre-hashed and the legacy form, and the
 * tests check that genuine signatures pass and that each kind of mismatch or malformed input fails
 * with its exact error message. The two helpers read or rewrite one newline-separated line of a
 * minisign text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "minisign_tool.hpp"
#include "temp_dir.hpp"
#include "update_signature.hpp"

namespace lab_plv_desktop {
namespace {

using testing::base64_decode;
using testing::base64_encode;
using testing::MinisignKeyPair;
using testing::SignatureForm;

// Line `index` (0-based) of a minisign text.
std::string line(const std::string& text, std::size_t index) {
  std::size_t start = 0;
  // Each pass skips past the next line break; for index 1 on "a\nb\n", start becomes 2.
  for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  // On a last line with no line break, find gives npos and substr clamps the length to the rest of
  // the text.
  return text.substr(start, text.find('\n', start) - start);
}

std::string replace_line(const std::string& text, std::size_t index, const std::string& replacement) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  std::string result = text;
  // Only the line's content is swapped; its own line break stays in place.
  result.replace(start, text.find('\n', start) - start, replacement);
  return result;
}

class UpdateSignature : public ::testing::Test {
 protected:
  // Declared before keys so it is built first, since the key pair's constructor reads dir.path().
  testing::TempDir dir;
  MinisignKeyPair keys{dir.path(), "release"};
  // Binary, with a NUL and bytes above 0x7f.
  const std::string archive = std::string("\x1f\x8b\x08\x00update\0archive\xff\xfe", 20) + std::string(5000, 'x');
};

TEST_F(UpdateSignature, AcceptsThePreHashedAndTheLegacyForm) {
  std::string prehashed = keys.sign(archive, SignatureForm::prehashed);
  std::string legacy = keys.sign(archive, SignatureForm::legacy);
  // Both code paths are taken.
  ASSERT_EQ(base64_decode(line(prehashed, 1)).substr(0, 2), "ED");
  // The decoded signature line starts with a two-byte algorithm id, "ED" for pre-hashed and "Ed"
  // for legacy, which proves each form really reaches the verifier.
  ASSERT_EQ(base64_decode(line(legacy, 1)).substr(0, 2), "Ed");
  for (const std::string& signature : {prehashed, legacy}) {
    auto verified = verify_update_signature(archive, base64_encode(signature), keys.public_key_base64());
    // gtest evaluates the streamed error() only when the expectation fails, so it is never read on
    // success.
    EXPECT_TRUE(verified) << verified.error().message;
  }
  // Windows line ends in both texts, and no final line break.
  std::string crlf_signature = prehashed;
  // Inserting '\r' pushes the found '\n' to at + 1, so stepping by 2 moves past it; stepping by 1
  // would find the same '\n' forever.
  for (std::size_t at = 0; (at = crlf_signature.find('\n', at)) != std::string::npos; at += 2) {
    crlf_signature.insert(at, "\r");
  }
  std::string key = keys.public_key_text();
  key.pop_back();
  auto verified = verify_update_signature(archive, base64_encode(crlf_signature), base64_encode(key));
  EXPECT_TRUE(verified) << verified.error().message;
  // An empty archive still signs and verifies.
  EXPECT_TRUE(verify_update_signature("", keys.sign_base64(""), keys.public_key_base64()));
}

TEST_F(UpdateSignature, RefusesEveryMismatch) {
  const std::string public_key = keys.public_key_base64();
  const std::string prehashed = keys.sign(archive, SignatureForm::prehashed);
  const std::string legacy = keys.sign(archive, SignatureForm::legacy);

  std::string tampered = archive;
  // Flips the low bit of byte 2510 of the 5020-byte archive.
  tampered[archive.size() / 2] ^= 0x01;

  testing::TempDir other_dir;
  MinisignKeyPair other_keys(other_dir.path(), "other");
  // The other key's bytes under this key's id: only the signature check can tell.
  std::string own_key_line = base64_decode(line(keys.public_key_text(), 1));
  std::string forged_key_line = base64_decode(line(other_keys.public_key_text(), 1));
  // The decoded key line holds a two-byte algorithm id and then an eight-byte key id at offset 2;
  // copying our id in makes the id check pass and leaves only the signature check to fail.
  forged_key_line.replace(2, 8, own_key_line.substr(2, 8));
  std::string forged_key = replace_line(other_keys.public_key_text(), 1, base64_encode(forged_key_line));

  std::string signature_bytes = base64_decode(line(prehashed, 1));
  // Offset 20 lies past the 2-byte algorithm and 8-byte key id, so the key id still matches and
  // only the signature bytes differ.
  signature_bytes[20] ^= 0x40;
  std::string flipped_signature = replace_line(prehashed, 1, base64_encode(signature_bytes));

  // An empty error means the case must verify; otherwise that exact message is expected.
  struct Case {
    std::string name;
    std::string data;
    std::string signature;  // Base64 of the signature text
    std::string public_key;
    std::string error;
  };
  // Parse failures give the "invalid" messages, a key id mismatch gives "another key", and bad
  // signature bytes give "does not match"; edits to the untrusted comment line are not checked.
  const std::vector<Case> cases{
      {"tampered byte, pre-hashed", tampered, base64_encode(prehashed), public_key,
       "update signature does not match the archive"},
      {"tampered byte, legacy", tampered, base64_encode(legacy), public_key,
       "update signature does not match the archive"},
      {"truncated archive", archive.substr(0, archive.size() - 1), base64_encode(prehashed), public_key,
       "update signature does not match the archive"},
      {"flipped signature byte", archive, base64_encode(flipped_signature), public_key,
       "update signature does not match the archive"},
      {"edited trusted comment", archive, base64_encode(replace_line(prehashed, 2, "trusted comment: timestamp:1")),
       public_key, "update signature's trusted comment does not verify"},
      {"edited untrusted comment is fine", archive,
       base64_encode(replace_line(prehashed, 0, "untrusted comment: anything")), public_key, ""},
      {"wrong key", archive, base64_encode(prehashed), other_keys.public_key_base64(),
       "update signature was made with another key"},
      {"other key under this key id", archive, base64_encode(prehashed), base64_encode(forged_key),
       "update signature does not match the archive"},
      {"junk Base64 signature", archive, "not*base64!", public_key, "invalid update signature"},
      {"signature Base64 with a line break", archive, base64_encode(prehashed) + "\n", public_key,
       "invalid update signature"},
      {"junk Base64 key", archive, base64_encode(prehashed), "%%%%", "invalid update public key"},
      {"empty key", archive, base64_encode(prehashed), "", "invalid update public key"},
      {"key text without its comment line", archive, base64_encode(prehashed),
       base64_encode(line(keys.public_key_text(), 1) + "\n"), "invalid update public key"},
      {"junk key line", archive, base64_encode(prehashed),
       base64_encode(replace_line(keys.public_key_text(), 1, "RWQ*junk*")), "invalid update public key"},
      {"short key line", archive, base64_encode(prehashed),
       base64_encode(replace_line(keys.public_key_text(), 1, base64_encode(own_key_line.substr(0, 41)))),
       "invalid update public key"},
      {"signature without a trusted comment", archive,
       base64_encode(line(prehashed, 0) + "\n" + line(prehashed, 1) + "\n"), public_key, "invalid update signature"},
      {"junk signature line", archive, base64_encode(replace_line(prehashed, 1, "RUQ@@@@")), public_key,
       "invalid update signature"},
      {"junk global signature line", archive, base64_encode(replace_line(prehashed, 3, "AAAA")), public_key,
       "invalid update signature"},
      {"empty signature", archive, "", public_key, "invalid update signature"},
  };
  for (const Case& test : cases) {
    auto verified = verify_update_signature(test.data, test.signature, test.public_key);
    if (test.error.empty()) {
      EXPECT_TRUE(verified) << test.name << ": " << verified.error().message;
    } else {
      // ASSERT stops the test before error() is read on a case that wrongly verified.
      ASSERT_FALSE(verified) << test.name;
      EXPECT_EQ(verified.error().message, test.error) << test.name;
    }
  }
}

}  // namespace
}  // namespace lab_plv_desktop
