#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <upgrade/ZipArchive.h>

// What an upgrade package's checked "manifest.json" gives its install: the
// files to extract and the command to run. Made by read(); a default one
// lists nothing.
struct UpgradeManifest {
    struct FileDetails {
        std::string name;       // archive entry name
        std::string hash;       // base64 SHA-512 of the content, as given
        std::uint64_t size = 0; // kInvalidSize for a size that is no whole number
    };

    // Never equal to a 32-bit entry size.
    static constexpr std::uint64_t kInvalidSize = std::uint64_t(1) << 32;

    std::vector<FileDetails> files; // in the manifest's order
    std::string installCommand;

    // Reads "manifest.json" from `archive` and checks it completely: its kind
    // and version, its signature under the upgrade key in use, the product,
    // this machine's architecture, refused versions, the files and the install
    // command. Throws on the first failed check (std::runtime_error with its
    // text, Zip::Exception, the parser's error). Uses `archive` like any
    // extraction: one thread at a time.
    static UpgradeManifest read(Zip::Archive& archive);

    // The operating system and machine names of uname(), joined by "-".
    // Throws std::runtime_error "Failed to get system identification (error: N)".
    static std::string systemArchitecture();
};
