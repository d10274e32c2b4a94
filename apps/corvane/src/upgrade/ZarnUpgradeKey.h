#pragma once

#include <string>
#include <string_view>

#include <cryptopp/eccrypto.h>

// The public key that upgrade manifests must be signed with, and the check of
// such a signature (ECDSA, SHA-512). The built-in key is set at build time;
// useKeyFile() replaces it at start-up. No instances.
class ZarnUpgradeKey {
public:
    using PublicKey = CryptoPP::DL_PublicKey_EC<CryptoPP::ECP>;

    ZarnUpgradeKey() = delete;

    // The key in use. The first call loads the built-in key; when that throws,
    // nothing is kept and the next call tries again. Thread-safe. The reference
    // stays valid until useKeyFile() replaces the key.
    static PublicKey const& publicKey();

    // True only when `signature` (DER: SEQUENCE of r and s) is a valid
    // ECDSA/SHA-512 signature of the message under the key in use. Never throws.
    static bool verify(unsigned char const* message, unsigned long messageLength,
                       unsigned char const* signature, unsigned long signatureLength) noexcept;

    // Makes the PEM public key in file `path` the key in use; meant for
    // start-up, before any check runs. Throws std::runtime_error (the file
    // cannot be read, "Missing public key?") or Crypto++'s BER decoding error;
    // the previous key stays in use then.
    static void useKeyFile(std::string const& path);

    // Fills `key` from a PEM SubjectPublicKeyInfo block (the built-in text when
    // none is given). Throws std::runtime_error "Missing public key?" when the
    // text is not of that shape, Crypto++'s BER decoding error when the bytes
    // are not a valid key.
    static void loadPemPublicKey(PublicKey& key);
    static void loadPemPublicKey(PublicKey& key, std::string_view pem);

    // The PEM text built into the program.
    static std::string_view builtinPem();
};
