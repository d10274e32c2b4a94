/*
 * Finds "manifest.json" among the archive's central-directory records, extracts it within a size
 * bound and parses it as JSON, then checks its fields in a fixed order and throws at the first
 * check that fails. The signature is verified through ZarnUpgradeKey before the product,
 * architecture, refused versions, files and install command are examined. Each member of "files"
 * becomes a FileDetails whose size fileSize reduces to 32 bits, and the install text is copied as
 * given. systemArchitecture supplies the exact string that the package's architecture field must
 * equal.
 */
#include <upgrade/UpgradeManifest.h>

#include <sys/utsname.h>

#include <cerrno>
#include <cmath>
#include <locale>
#include <stdexcept>
#include <string_view>

#include <base/RapidJsonExt.h>
#include <upgrade/CryptoPPExt.h>
#include <upgrade/ZarnUpgradeKey.h>

namespace {

// Compared with the central record's uncompressed size before extracting; extract() also stops
// output past that size, so the manifest string stays within this bound.
constexpr std::uint32_t kMaxManifestSize = 1000000;
// Product versions a package may not install; each is matched whole, ignoring case, against
// productData.version.
char const* const kRefusedVersions[] = {"v21.02.0.860", "v21.03.0.893"};

// Uses the stored length rather than a terminating NUL, so embedded NUL characters are kept; the
// view is valid only while the document lives.
std::string_view text(rapidjson::Value const& value) {
    return {value.GetString(), value.GetStringLength()};
}

// A value of any other type gives false instead of throwing; the comparison is exact and
// case-sensitive.
bool isString(RapidJsonExt::ValueRef const& ref, std::string_view expected) {
    return ref->IsString() && text(*ref) == expected;
}

// Lengths must match first, then characters are compared one by one after toupper under a copy of
// the global locale: "ab" matches "AB", but "ab" never matches "abc".
bool equalsIgnoringCase(std::string const& a, char const* b) {
    std::locale const locale;
    std::string_view const other(b);
    if (a.size() != other.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(a[i], locale) != std::toupper(other[i], locale)) {
            return false;
        }
    }
    return true;
}

// Integers wrap to 32 bits; a real counts only when it is a whole number.
std::uint64_t fileSize(rapidjson::Value const& size) {
    // A non-negative integer keeps only its low 32 bits: 4294967301 gives 5.
    if (size.IsUint64()) {
        return static_cast<std::uint32_t>(size.GetUint64());
    }
    // A negative integer wraps the same way: -1 gives 4294967295.
    if (size.IsInt64()) {
        return static_cast<std::uint32_t>(size.GetInt64());
    }
    // Only reals reach this point: 5.0 gives 5, while 5.5, infinity and NaN give kInvalidSize.
    double const real = size.GetDouble();
    if (!std::isfinite(real) || std::trunc(real) != real) {
        return UpgradeManifest::kInvalidSize;
    }
    // fmod keeps the sign of its input, so a negative remainder is raised by 2^32: -1.0 stays -1.0
    // and then becomes 4294967295, the same result as the integer path.
    double const wrapped = std::fmod(real, 4294967296.0);
    return static_cast<std::uint32_t>(wrapped < 0 ? wrapped + 4294967296.0 : wrapped);
}

} // namespace

UpgradeManifest UpgradeManifest::read(Zip::Archive& archive) {
    Zip::Archive::Record const* manifest = nullptr;
    // The first record with exactly this name is used; later records with the same name are
    // ignored.
    for (auto const& record : archive.records) {
        if (record.name == "manifest.json") {
            manifest = &record;
            break;
        }
    }
    if (!manifest) {
        throw std::runtime_error("Package is missing 'manifest.json'");
    }
    if (manifest->uncompressedSize > kMaxManifestSize) {
        throw std::runtime_error("Package manifest is too large!");
    }
    // Extraction checks the entry's CRC and size, and a JSON syntax error throws from
    // makeDocument.
    auto const doc = RapidJsonExt::makeDocument(archive.extractToString(*manifest));

    // The kind, version and algorithm are checked before any cryptographic work, so a file that is
    // not a package fails with a specific message.
    if (!isString(doc->get("manifest"), "upgrade")) {
        throw std::runtime_error("Not a valid upgrade package");
    }
    // Compared as a JSON value, so the string "1" does not pass.
    if (*doc->get("version") != rapidjson::Value(1)) {
        throw std::runtime_error("Only version 1 upgrade packages are supported");
    }
    if (!isString(doc->get("signatureAlg"), "sha512")) {
        throw std::runtime_error("Upgrade package signature algorithm is not supported");
    }

    // A missing or non-string signature gives the same message as one that fails verification.
    auto const signature = doc->get("signature");
    if (!signature->IsString()) {
        throw std::runtime_error("Upgrade package signature is incorrect");
    }
    // The decoded bytes are expected in DER form; verify() converts them itself and reports any
    // failure as false.
    std::string const signatureBytes = CryptoPPExt::base64Decode(signature->GetString());
    // stableStringify is given the name of the member that holds the signature, and its output is
    // the exact byte sequence verified, so the signer must produce identical text.
    std::string const signedText = doc->stableStringify("signature");
    if (!ZarnUpgradeKey::verify(reinterpret_cast<unsigned char const*>(signedText.data()), signedText.size(),
                                reinterpret_cast<unsigned char const*>(signatureBytes.data()),
                                signatureBytes.size())) {
        throw std::runtime_error("Upgrade package signature is incorrect");
    }

    // Checked only after the signature, so the values compared here are the ones the key holder
    // signed.
    if (!isString(doc->get("product"), "VANTIS")) {
        throw std::runtime_error("Upgrade package is a for a different product");
    }
    // systemArchitecture() throws its own std::runtime_error here when uname fails.
    if (!isString(doc->get("architecture"), systemArchitecture())) {
        throw std::runtime_error("Upgrade package is a for a different architecture");
    }

    // productData is optional: when it is absent, is not an object, or has no string version, no
    // version is refused.
    auto const productData = doc->get("productData");
    if (productData->IsObject()) {
        auto const version = productData.get("version");
        if (version->IsString()) {
            std::string const value = version->GetString();
            for (char const* refused : kRefusedVersions) {
                if (equalsIgnoringCase(value, refused)) {
                    throw std::runtime_error("Sorry, downgrading to this version is not supported");
                }
            }
        }
    }

    UpgradeManifest result;
    auto const files = doc->get("files");
    if (!files->IsObject()) {
        throw std::runtime_error("Upgrade package is missing files collection");
    }
    result.files.reserve(files->MemberCount());
    // Entries keep the object's member order; an empty object gives an empty list and is accepted.
    for (auto const& member : files->GetObject()) {
        // Wrapping the member value together with the document lets get() look up hash and size on
        // it the same way as on the root.
        RapidJsonExt::ValueRef const entry(member.value, doc);
        auto const hash = entry.get("hash");
        auto const size = entry.get("size");
        // A single entry without a string hash or a numeric size rejects the whole manifest.
        if (!member.value.IsObject() || !hash->IsString() || !size->IsNumber()) {
            throw std::runtime_error("Expected upgrade package files to contain a collection of hash + size");
        }
        // The hash is copied as text and is neither decoded nor checked here; a size of 4294967301
        // is recorded as 5.
        result.files.push_back({std::string(text(member.name)), std::string(text(*hash)), fileSize(*size)});
    }

    // Only the type is checked, so an empty string is accepted as the install command.
    auto const install = doc->get("install");
    if (!install->IsString()) {
        throw std::runtime_error("Upgrade package is missing installation command");
    }
    result.installCommand = std::string(text(*install));
    return result;
}

std::string UpgradeManifest::systemArchitecture() {
    // Zero-initialised so the fields hold defined values before uname fills them.
    struct utsname names {};
    if (::uname(&names) != 0) {
        throw std::runtime_error("Failed to get system identification (error: " + std::to_string(errno) +
                                 ")");
    }
    // On a typical 64-bit Linux PC this gives "Linux-x86_64".
    return std::string(names.sysname) + "-" + names.machine;
}
