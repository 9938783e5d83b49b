// Checking an update archive against its minisign signature.
//
//   auto verified = verify_update_signature(archive_bytes, manifest_signature, build_config::update_pubkey);
//   if (!verified) report(verified.error().message);
//
// `public_key` is Base64 of the text of a minisign public key file: an
// "untrusted comment: " line, then the Base64 key line (algorithm "Ed", an
// 8-byte key id, a 32-byte Ed25519 public key). `signature` is Base64 of the
// text of a minisign signature file: an "untrusted comment: " line, the Base64
// signature line (algorithm "Ed" or "ED", the signer's key id, a 64-byte
// Ed25519 signature), a "trusted comment: " line and the Base64 global
// signature line. Lines end in "\n" or "\r\n"; the final line break is
// optional. Base64 is the standard alphabet with padding, nothing ignored.
//
// The archive is accepted only when, in this order:
// - both texts decode and have that form, else "invalid update public key" /
//   "invalid update signature";
// - the signature's key id is the public key's, else "update signature was
//   made with another key";
// - the signature verifies over the whole archive ("Ed") or over its
//   BLAKE2b-512 digest ("ED"), else "update signature does not match the
//   archive";
// - the global signature verifies over the 64 signature bytes followed by the
//   trusted comment (the text after "trusted comment: "), else "update
//   signature's trusted comment does not verify". So a comment edited after
//   signing is refused, as the minisign tool itself refuses it.
//
// No length is imposed on the Base64 texts beyond what their contents need.
// Thread safety: any thread, any time.
#pragma once

#include <string_view>

#include "update_result.hpp"

namespace lab_plv_desktop {

UpdateResult<void> verify_update_signature(std::string_view data, std::string_view signature,
                                           std::string_view public_key);

}  // namespace lab_plv_desktop
