/*
 * Keeps one process-wide ECDSA public key in a mutex-guarded slot; the built-in PEM is parsed on
 * first use, and useKeyFile parses a file's PEM and swaps the slot only when parsing succeeds.
 * loadPemPublicKey takes the base64 body from between the PEM markers, decodes it and BER-decodes
 * the key from the result. verify holds a shared copy of the current key, converts the DER
 * signature into the fixed-width r and s form and checks it over SHA-512.
 */
#include <upgrade/ZarnUpgradeKey.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <cryptopp/base64.h>
#include <cryptopp/dsa.h>
#include <cryptopp/filters.h>
#include <cryptopp/oids.h>
#include <cryptopp/queue.h>
#include <cryptopp/sha.h>

#include <upgrade/ZarnUpgradeKeyBuiltin.h>

namespace {

using Ecdsa = CryptoPP::ECDSA<CryptoPP::ECP, CryptoPP::SHA512>;

constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view kEnd = "-----END PUBLIC KEY-----";

bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Only the 64 alphabet characters count; the caller handles whitespace separately.
bool isBase64(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

[[noreturn]] void missingKey() {
    throw std::runtime_error("Missing public key?");
}

// The key slot: replaced whole, so a verification that took the old key
// finishes with it.
struct KeySlot {
    std::mutex mutex;
    std::shared_ptr<ZarnUpgradeKey::PublicKey const> key;
};

KeySlot& slot() {
    // A function-local static, so it is built on first use and its initialisation is thread-safe.
    static KeySlot s;
    return s;
}

std::shared_ptr<ZarnUpgradeKey::PublicKey const> currentKey() {
    KeySlot& s = slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.key) {
        auto key = std::make_shared<ZarnUpgradeKey::PublicKey>();
        ZarnUpgradeKey::loadPemPublicKey(*key);
        s.key = std::move(key);
    }
    // Callers hold this copy, so swapping the slot later does not free a key that is still in use.
    return s.key;
}

} // namespace

std::string_view ZarnUpgradeKey::builtinPem() {
    return kZarnUpgradeKeyBuiltinPem;
}

void ZarnUpgradeKey::loadPemPublicKey(PublicKey& key) {
    loadPemPublicKey(key, builtinPem());
}

void ZarnUpgradeKey::loadPemPublicKey(PublicKey& key, std::string_view pem) {
    std::size_t i = 0;
    auto skipSpace = [&] {
        while (i < pem.size() && isSpace(pem[i])) {
            ++i;
        }
    };
    // Leading whitespace is skipped, and the BEGIN marker must follow immediately.
    skipSpace();
    if (pem.substr(i, kBegin.size()) != kBegin) {
        missingKey();
    }
    i += kBegin.size();
    skipSpace();
    std::string body;
    // Whitespace is accepted only after the first base64 character and is dropped, so line breaks
    // inside the body are allowed; any other character ends the body, and the END marker must
    // start exactly there.
    while (i < pem.size() && (isBase64(pem[i]) || (isSpace(pem[i]) && !body.empty()))) {
        if (!isSpace(pem[i])) {
            body += pem[i];
        }
        ++i;
    }
    if (body.empty() || pem.substr(i, kEnd.size()) != kEnd) {
        missingKey();
    }

    CryptoPP::ByteQueue der;
    // With pumpAll set to true, the whole body is decoded at once; the Redirector leaves ownership
    // of the queue here.
    CryptoPP::StringSource(body, true, new CryptoPP::Base64Decoder(new CryptoPP::Redirector(der)));
    // The queue holds the DER SubjectPublicKeyInfo bytes, which BERDecode reads into the key.
    key.BERDecode(der);
}

ZarnUpgradeKey::PublicKey const& ZarnUpgradeKey::publicKey() {
    return *currentKey();
}

void ZarnUpgradeKey::useKeyFile(std::string const& path) {
    std::ifstream file(path, std::ios::in | std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened and a failed read give the same message.
    if (!file || !(text << file.rdbuf())) {
        throw std::runtime_error("Failed to read upgrade key file '" + path + "'");
    }
    // Parsed outside the lock and stored only if parsing did not throw.
    auto key = std::make_shared<PublicKey>();
    loadPemPublicKey(*key, text.str());

    KeySlot& s = slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.key = std::move(key);
}

bool ZarnUpgradeKey::verify(unsigned char const* message, unsigned long messageLength,
                            unsigned char const* signature, unsigned long signatureLength) noexcept {
    try {
        std::shared_ptr<PublicKey const> key = currentKey();
        // Holding the shared pointer keeps the key alive even if useKeyFile swaps the slot during
        // the check.
        Ecdsa::Verifier verifier(*key);
        // SignatureLength is the combined fixed width of r and s; the DER input is converted into
        // this zero-filled buffer.
        std::vector<CryptoPP::byte> raw(verifier.SignatureLength(), 0);
        CryptoPP::DSAConvertSignatureFormat(raw.data(), raw.size(), CryptoPP::DSA_P1363, signature,
                                            signatureLength, CryptoPP::DSA_DER);
        return verifier.VerifyMessage(message, messageLength, raw.data(), raw.size());
    } catch (std::exception const&) {
        return false;
    }
}
