/*
 * Decodes base64 text to raw bytes by running it through a Crypto++ Base64Decoder into a string
 * sink.
 */
#include <upgrade/CryptoPPExt.h>

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

namespace CryptoPPExt {

std::string base64Decode(std::string const& text) {
    std::string decoded;
    CryptoPP::StringSource source(text, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(decoded)));
    return decoded;
}

} // namespace CryptoPPExt
