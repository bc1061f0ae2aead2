// minisign signatures (prehashed "ED" only): the format the update packages are
// signed in. The public key is given as the base64 text of its key file, the
// signature as the text of its .minisig file.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quillora::base {

// Checks the signature of `data` and its trusted comment; answers the trusted
// comment (without "trusted comment: ").
Result<std::string> minisign_verify(std::string_view data, std::string_view signature_file,
                                    std::string_view public_key_base64);

}  // namespace quillora::base
