#pragma once

#include <string>

namespace CryptoPPExt {

// Standard base64 (RFC 4648 alphabet) to bytes. Characters outside the
// alphabet, padding and line breaks included, are skipped; never fails.
std::string base64Decode(std::string const& text);

} // namespace CryptoPPExt
