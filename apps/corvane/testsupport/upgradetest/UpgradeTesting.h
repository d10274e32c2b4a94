#pragma once

#include <string>

#include <cryptopp/eccrypto.h>
#include <cryptopp/sha.h>

#include <testkit/TemporaryDirectory.h>

// Shared fixtures of the upgrade tests: shell commands, files, and signing key
// pairs made at test time.
namespace upgradetest {

// Runs `command` through /bin/sh; returns its exit status (-1 when it did not exit).
int shell(std::string const& command);
// Single-quoted for /bin/sh.
std::string quote(std::string const& text);

std::string readFile(std::string const& path);
void writeFile(std::string const& path, std::string const& bytes);

std::string base64(std::string const& bytes, bool lineBreaks = false);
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

// A P-384 key pair made and used by the openssl tool, as an independent signer.
class OpensslKey {
public:
    // Keeps its key pair in `dir`.
    explicit OpensslKey(testkit::TemporaryDirectory const& dir);
    std::string const& publicPemPath() const { return publicPath_; }
    std::string signDer(std::string const& message) const;

private:
    std::string privatePath_;
    std::string publicPath_;
    std::string dir_;
};

} // namespace upgradetest
