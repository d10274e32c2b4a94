/*
 * Generates an ECDSA P-384 key pair per object with Crypto++, exports its public half as PEM, and
 * signs messages with SHA-512 in raw or DER form, with base64 and SHA-512 helpers for the values
 * tests compare.
 */
#include <upgradetest/CryptoKey.h>

#include <cryptopp/base64.h>
#include <cryptopp/dsa.h>
#include <cryptopp/filters.h>
#include <cryptopp/oids.h>
#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>

namespace upgradetest {

// With lineBreaks the encoder breaks lines every 16 characters; without it the output is one
// unbroken line.
std::string base64(std::string const& bytes, bool lineBreaks) {
    std::string out;
    CryptoPP::StringSource(bytes, true,
                           new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), lineBreaks, 16));
    return out;
}

std::string sha512Base64(std::string const& data) {
    std::string digest;
    CryptoPP::SHA512 hash;
    CryptoPP::StringSource(data, true, new CryptoPP::HashFilter(hash, new CryptoPP::StringSink(digest)));
    return base64(digest);
}

CryptoKey::CryptoKey() {
    CryptoPP::AutoSeededRandomPool rng;
    key_.Initialize(rng, CryptoPP::ASN1::secp384r1());
}

// The DER public key is base64-encoded in 64-character lines, as PEM uses.
std::string CryptoKey::publicPem() const {
    CryptoPP::ECDSA<CryptoPP::ECP, CryptoPP::SHA512>::PublicKey pub;
    key_.MakePublicKey(pub);
    std::string der;
    CryptoPP::StringSink sink(der);
    pub.DEREncode(sink);
    std::string body;
    CryptoPP::StringSource(der, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(body), true, 64));
    return "-----BEGIN PUBLIC KEY-----\n" + body + "-----END PUBLIC KEY-----\n";
}

std::string CryptoKey::signRaw(std::string const& message) const {
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::ECDSA<CryptoPP::ECP, CryptoPP::SHA512>::Signer signer(key_);
    // The buffer starts at the largest possible size and is cut to what SignMessage wrote: 96
    // bytes for P-384, 48 each for r and s.
    std::string raw(signer.MaxSignatureLength(), '\0');
    size_t const length = signer.SignMessage(rng, reinterpret_cast<CryptoPP::byte const*>(message.data()),
                                             message.size(), reinterpret_cast<CryptoPP::byte*>(raw.data()));
    raw.resize(length);
    return raw;
}

std::string CryptoKey::signDer(std::string const& message) const {
    std::string const raw = signRaw(message);
    // The 16 spare bytes cover the DER framing: a 96-byte raw signature encodes to at most 104
    // bytes (a 2-byte sequence header plus two integers of up to 2+49 bytes), within the 112
    // reserved.
    std::string der(raw.size() + 16, '\0');
    size_t const length = CryptoPP::DSAConvertSignatureFormat(
        reinterpret_cast<CryptoPP::byte*>(der.data()), der.size(), CryptoPP::DSA_DER,
        reinterpret_cast<CryptoPP::byte const*>(raw.data()), raw.size(), CryptoPP::DSA_P1363);
    der.resize(length);
    return der;
}

} // namespace upgradetest
