#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Writes zip archives for tests, including the shapes the zip tool will not
// make: data descriptors, prepended data, chosen methods and mode bits,
// comments, and central or local fields that lie about the data.
namespace upgradetest::ZipWriter {

struct Entry {
    Entry() = default;
    Entry(std::string name, std::string data, std::uint16_t method = 8)
        : name(std::move(name)), data(std::move(data)), method(method) {}

    std::string name;
    std::string data;
    std::uint16_t method = 8; // 8 deflates `data`; any other stores it as given
    std::uint16_t mode = 0100644;
    bool dataDescriptor = false;
    bool descriptorSignature = true;
    std::string comment;
    std::string extra; // extra field bytes, in both headers
    // Written in place of the true values.
    std::optional<std::uint32_t> centralCrc, centralCompressed, centralUncompressed;
    std::optional<std::uint32_t> localCrc, localCompressed, localUncompressed;
    std::optional<std::uint32_t> descriptorCrc, descriptorCompressed, descriptorUncompressed;
    std::optional<std::string> rawData; // entry data bytes in place of the encoded `data`
};

struct Options {
    Options() = default;
    Options(std::string prepend, std::string comment = "", std::uint16_t diskNumber = 0,
            std::optional<std::uint16_t> totalEntries = std::nullopt)
        : prepend(std::move(prepend)), comment(std::move(comment)), diskNumber(diskNumber),
          totalEntries(totalEntries) {}

    std::string prepend; // bytes before the archive; offsets stay relative to the archive
    std::string comment; // archive comment after the end record
    std::uint16_t diskNumber = 0;
    std::optional<std::uint16_t> totalEntries;
};

std::string deflate(std::string const& data);
std::uint32_t crc32(std::string const& data);

std::string build(std::vector<Entry> const& entries, Options const& options = {});
void writeFile(std::string const& path, std::string const& bytes);

} // namespace upgradetest::ZipWriter
