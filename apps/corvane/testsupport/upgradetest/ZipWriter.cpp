/*
 * Builds a zip archive in memory. Each entry's local header, data and optional data descriptor are
 * appended in order, while its central directory record collects in a second buffer that is added
 * afterwards along with the end record. Every header value can be overridden, so tests get
 * archives whose fields disagree.
 */
#include <upgradetest/ZipWriter.h>

#include <fstream>
#include <stdexcept>

#include <cryptopp/crc.h>
#include <cryptopp/filters.h>
#include <cryptopp/zdeflate.h>

namespace upgradetest::ZipWriter {

namespace {

// Values are little-endian, as zip requires: 0x04034b50 is written as the bytes 50 4b 03 04.
void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

} // namespace

std::string deflate(std::string const& data) {
    std::string out;
    // Deflator produces raw DEFLATE without a zlib header, which is what zip method 8 expects.
    CryptoPP::StringSource(data, true, new CryptoPP::Deflator(new CryptoPP::StringSink(out)));
    return out;
}

std::uint32_t crc32(std::string const& data) {
    CryptoPP::CRC32 crc;
    crc.Update(reinterpret_cast<CryptoPP::byte const*>(data.data()), data.size());
    unsigned char d[4];
    crc.Final(d);
    // The four digest bytes are joined with d[0] as the lowest byte.
    return static_cast<std::uint32_t>(d[0]) | (static_cast<std::uint32_t>(d[1]) << 8) |
           (static_cast<std::uint32_t>(d[2]) << 16) | (static_cast<std::uint32_t>(d[3]) << 24);
}

std::string build(std::vector<Entry> const& entries, Options const& options) {
    std::string archive;
    std::string central;
    for (Entry const& e : entries) {
        // rawData replaces the stored bytes, yet the CRC and uncompressed size still come from
        // data, so the two can be made to disagree.
        std::string const stored = e.rawData ? *e.rawData : (e.method == 8 ? deflate(e.data) : e.data);
        std::uint32_t const crc = crc32(e.data);
        auto const csize = static_cast<std::uint32_t>(stored.size());
        auto const usize = static_cast<std::uint32_t>(e.data.size());
        // General-purpose bit 3 announces a data descriptor after the data.
        std::uint16_t const flags = e.dataDescriptor ? 8 : 0;
        auto const offset = static_cast<std::uint32_t>(archive.size());

        put32(archive, 0x04034b50);
        put16(archive, 20);
        put16(archive, flags);
        put16(archive, e.method);
        // Time and date are fixed values, so the output depends only on the inputs.
        put16(archive, 0);
        put16(archive, 0x21);
        // With a descriptor, the local CRC and sizes are zero unless overridden, and the real
        // values follow in the descriptor.
        put32(archive, e.localCrc.value_or(e.dataDescriptor ? 0 : crc));
        put32(archive, e.localCompressed.value_or(e.dataDescriptor ? 0 : csize));
        put32(archive, e.localUncompressed.value_or(e.dataDescriptor ? 0 : usize));
        put16(archive, static_cast<std::uint32_t>(e.name.size()));
        put16(archive, static_cast<std::uint32_t>(e.extra.size()));
        archive += e.name;
        archive += e.extra;
        archive += stored;
        if (e.dataDescriptor) {
            if (e.descriptorSignature) {
                put32(archive, 0x08074b50);
            }
            put32(archive, e.descriptorCrc.value_or(crc));
            put32(archive, e.descriptorCompressed.value_or(csize));
            put32(archive, e.descriptorUncompressed.value_or(usize));
        }

        put32(central, 0x02014b50);
        put16(central, 0x031E); // made by Unix
        put16(central, 20);
        put16(central, flags);
        put16(central, e.method);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, e.centralCrc.value_or(crc));
        put32(central, e.centralCompressed.value_or(csize));
        put32(central, e.centralUncompressed.value_or(usize));
        put16(central, static_cast<std::uint32_t>(e.name.size()));
        put16(central, static_cast<std::uint32_t>(e.extra.size()));
        put16(central, static_cast<std::uint32_t>(e.comment.size()));
        put16(central, 0);
        put16(central, 0);
        // The Unix mode sits in the high 16 bits, so 0100644 becomes 0x81A40000.
        put32(central, static_cast<std::uint32_t>(e.mode) << 16);
        // The local header's offset is counted from the archive start, not from the prepended
        // bytes.
        put32(central, offset);
        central += e.name;
        central += e.extra;
        central += e.comment;
    }
    auto const centralOffset = static_cast<std::uint32_t>(archive.size());
    archive += central;
    // Without an override, the count is entries.size() narrowed to 16 bits.
    std::uint16_t const total = options.totalEntries.value_or(static_cast<std::uint16_t>(entries.size()));
    put32(archive, 0x06054b50);
    // diskNumber fills both the this-disk field and the central-directory-disk field.
    put16(archive, options.diskNumber);
    put16(archive, options.diskNumber);
    put16(archive, total);
    put16(archive, total);
    put32(archive, static_cast<std::uint32_t>(central.size()));
    put32(archive, centralOffset);
    put16(archive, static_cast<std::uint32_t>(options.comment.size()));
    archive += options.comment;
    // prepend is added last, so every offset differs by its length from the position in the file.
    return options.prepend + archive;
}

void writeFile(std::string const& path, std::string const& bytes) {
    std::ofstream file(path, std::ios::out | std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
}

} // namespace upgradetest::ZipWriter
