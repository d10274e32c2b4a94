#pragma once

#include <string>
#include <utility>
#include <vector>

#include <upgradetest/CryptoKey.h>
#include <upgradetest/ZipWriter.h>

// Builds upgrade packages for tests: a manifest made of raw JSON members,
// signed over its canonical text, zipped together with the files it lists.
namespace upgradetest::PackageBuilder {

class Manifest {
public:
    // A valid manifest for this machine, without files.
    Manifest();

    // Sets (or adds, at the end) member `name` to the raw JSON `json`.
    Manifest& set(std::string const& name, std::string const& json);
    Manifest& erase(std::string const& name);
    // Lists a file in "files" with the hash and size of `data`.
    Manifest& file(std::string const& name, std::string const& data);

    // The JSON text, unsigned.
    std::string text() const;
    // The JSON text with "signature" set to the base64 DER signature of its canonical text.
    std::string signedText(upgradetest::CryptoKey const& key) const;

private:
    std::vector<std::pair<std::string, std::string>> members_;
    std::vector<std::pair<std::string, std::string>> files_;
};

// Adds "signature" (when missing) and signs; the manifest is otherwise kept as given.
std::string sign(std::string const& manifest, upgradetest::CryptoKey const& key);

std::string jsonString(std::string const& text);

ZipWriter::Entry manifestEntry(std::string const& text);
// An entry of a regular file with mode 0100000 | permissions.
ZipWriter::Entry fileEntry(std::string const& name, std::string const& data, unsigned permissions = 0644,
                           std::uint16_t method = 8);

} // namespace upgradetest::PackageBuilder
