// Signing key pairs made at test time with Crypto++, and the base64 forms of
// what they sign.
#pragma once

#include <string>

#include <cryptopp/eccrypto.h>
#include <cryptopp/sha.h>

namespace upgradetest {

std::string base64(std::string const& bytes, bool lineBreaks = false);
// The SHA-512 digest of `data`, in base64.
std::string sha512Base64(std::string const& data);

// A P-384 key pair made with Crypto++.
class CryptoKey {
public:
    CryptoKey();
    std::string publicPem() const;
    // DER-encoded ECDSA/SHA-512 signature of `message`.
    std::string signDer(std::string const& message) const;
    // The same in the raw r || s form.
    std::string signRaw(std::string const& message) const;

private:
    CryptoPP::ECDSA<CryptoPP::ECP, CryptoPP::SHA512>::PrivateKey key_;
};

} // namespace upgradetest
