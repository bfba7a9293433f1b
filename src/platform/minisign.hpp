#pragma once
// Verification of minisign signatures (Ed25519), the format the update packages are signed in.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace trevane::platform {

// Checks that `signature_file_text` is a valid minisign signature of the file at `path` made
// with the key `public_key_base64`. Both signature kinds are accepted: "ED" (the BLAKE2b-512
// hash of the file is signed; the file is read in pieces) and "Ed" (legacy, the file itself is
// signed; the file is mapped, not copied). The key id in the signature must match the key's,
// and the global signature over the signature and the trusted comment must verify too.
//
// `signature_file_text`: the four lines of a .minisig file (untrusted comment, signature, trusted
// comment, global signature), or that text in standard base64.
// `public_key_base64`: the key line of a minisign.pub file (56 characters of base64), or the whole
// two-line file in standard base64 (152 characters).
//
// Answers the trusted comment (without its "trusted comment: " prefix), which the key vouches
// for. Fails with a short English text naming what did not match, or why the file could not be
// read.
Result<std::string> minisign_verify_file(const std::filesystem::path& path,
                                         std::string_view signature_file_text,
                                         std::string_view public_key_base64);

}  // namespace trevane::platform
