/*
 * Provides the upgrade tests' helpers in one unit: shell commands and argument quoting, whole-file
 * reads and writes, base64 and SHA-512 encoding, and two P-384 signers, one in Crypto++ and one
 * through the openssl tool, so tests can check signatures from either.
 */
#include <upgradetest/UpgradeTesting.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <cryptopp/base64.h>
#include <cryptopp/dsa.h>
#include <cryptopp/filters.h>
#include <cryptopp/oids.h>
#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>

namespace upgradetest {

int shell(std::string const& command) {
    int const status = std::system(command.c_str());
    // WIFEXITED is false when the command ended by a signal, which gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Wraps the text in single quotes and writes each embedded quote as '\'' so /bin/sh reads it
// literally; a'b becomes 'a'\''b'.
std::string quote(std::string const& text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

std::string readFile(std::string const& path) {
    // Binary mode leaves bytes such as CR unchanged, and the whole stream buffer is copied in one
    // step.
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeFile(std::string const& path, std::string const& bytes) {
    // trunc replaces any earlier content; the stream state is checked after writing, so a failed
    // open and a failed write both throw.
    std::ofstream file(path, std::ios::out | std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string base64(std::string const& bytes, bool lineBreaks) {
    std::string out;
    // When requested, line breaks come every 16 characters.
    CryptoPP::StringSource(bytes, true,
                           new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), lineBreaks, 16));
    return out;
}

std::string sha512Base64(std::string const& data) {
    std::string digest;
    CryptoPP::SHA512 hash;
    // The 64-byte raw digest is base64-encoded on one line.
    CryptoPP::StringSource(data, true, new CryptoPP::HashFilter(hash, new CryptoPP::StringSink(digest)));
    return base64(digest);
}

CryptoKey::CryptoKey() {
    CryptoPP::AutoSeededRandomPool rng;
    key_.Initialize(rng, CryptoPP::ASN1::secp384r1());
}

std::string CryptoKey::publicPem() const {
    CryptoPP::ECDSA<CryptoPP::ECP, CryptoPP::SHA512>::PublicKey pub;
    key_.MakePublicKey(pub);
    std::string der;
    CryptoPP::StringSink sink(der);
    // The public key is written as DER, then as base64 in 64-character lines between the PEM
    // markers.
    pub.DEREncode(sink);
    std::string body;
    CryptoPP::StringSource(der, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(body), true, 64));
    return "-----BEGIN PUBLIC KEY-----\n" + body + "-----END PUBLIC KEY-----\n";
}

std::string CryptoKey::signRaw(std::string const& message) const {
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::ECDSA<CryptoPP::ECP, CryptoPP::SHA512>::Signer signer(key_);
    // The buffer is sized for the largest signature, then cut to the length SignMessage reports:
    // 96 bytes for P-384.
    std::string raw(signer.MaxSignatureLength(), '\0');
    size_t const length = signer.SignMessage(rng, reinterpret_cast<CryptoPP::byte const*>(message.data()),
                                             message.size(), reinterpret_cast<CryptoPP::byte*>(raw.data()));
    raw.resize(length);
    return raw;
}

std::string CryptoKey::signDer(std::string const& message) const {
    std::string const raw = signRaw(message);
    // DER adds a sequence header and two integer headers, plus a leading zero byte when a value's
    // top bit is set; 96 raw bytes give at most 104, within the 112 reserved.
    std::string der(raw.size() + 16, '\0');
    size_t const length = CryptoPP::DSAConvertSignatureFormat(
        reinterpret_cast<CryptoPP::byte*>(der.data()), der.size(), CryptoPP::DSA_DER,
        reinterpret_cast<CryptoPP::byte const*>(raw.data()), raw.size(), CryptoPP::DSA_P1363);
    der.resize(length);
    return der;
}

OpensslKey::OpensslKey(testkit::TemporaryDirectory const& dir)
    : privatePath_(dir.file("openssl-private.pem")), publicPath_(dir.file("openssl-public.pem")),
      dir_(dir.path().string()) {
    // stderr is discarded, and a failure in either step, key generation or public-key export,
    // throws.
    if (shell("openssl ecparam -name secp384r1 -genkey -noout -out " + quote(privatePath_) +
              " 2>/dev/null") != 0 ||
        shell("openssl ec -in " + quote(privatePath_) + " -pubout -out " + quote(publicPath_) +
              " 2>/dev/null") != 0) {
        throw std::runtime_error("openssl could not make a key pair");
    }
}

std::string OpensslKey::signDer(std::string const& message) const {
    std::string const messagePath = dir_ + "/openssl-message";
    std::string const signaturePath = dir_ + "/openssl-signature";
    // The message passes through a file in the key's directory that each call overwrites; openssl
    // dgst -sign writes the signature in DER.
    writeFile(messagePath, message);
    if (shell("openssl dgst -sha512 -sign " + quote(privatePath_) + " -out " + quote(signaturePath) + " " +
              quote(messagePath)) != 0) {
        throw std::runtime_error("openssl could not sign");
    }
    return readFile(signaturePath);
}

} // namespace upgradetest
