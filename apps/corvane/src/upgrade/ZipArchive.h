#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <upgrade/UniqueFd.h>
#include <upgrade/ZipException.h>

namespace CryptoPP {
class Sink;
class Filter;
} // namespace CryptoPP

namespace Zip {

// Record signatures, 32-bit little-endian in the file.
enum class Signature : std::uint32_t {
    LocalFile = 0x04034b50,
    CentralDirectory = 0x02014b50,
    CentralEnd = 0x06054b50,
    DataDescriptor = 0x08074b50,
};

// The 18 bytes after the end-of-central-directory signature.
struct HdrCentralEnd {
    static constexpr std::size_t kSize = 18;

    std::uint16_t diskNumber = 0;
    std::uint16_t centralDisk = 0;
    std::uint16_t entriesOnDisk = 0;
    std::uint16_t totalEntries = 0;
    std::uint32_t centralSize = 0;
    std::uint32_t centralOffset = 0;
    std::uint16_t commentLength = 0;

    static HdrCentralEnd parse(unsigned char const* bytes);
};

// Reader for single-disk zip archives with stored or deflated entries and
// 32-bit sizes (no zip64, no encryption).
//
// One thread at a time: extraction moves the shared file position.
class Archive {
public:
    // The end record is searched for only where the format allows it: at most
    // a comment of this length after it.
    static constexpr std::int64_t kMaxCommentLength = 65535;
    // A larger central directory is refused before it is read: its records,
    // names included, are what the archive holds in memory.
    static constexpr std::uint32_t kMaxCentralDirectorySize = 16u << 20;

    struct Record {
        std::string name; // as stored, unconverted
        std::uint32_t uncompressedSize = 0;
        std::uint16_t mode = 0; // upper 16 bits of the external attributes
        std::uint32_t compressedSize = 0;
        std::int64_t localHeaderPosition = 0; // absolute file offset
        std::uint32_t crc32 = 0;
    };

    // Reads the central directory of the archive open at `file`, which it
    // keeps and reads from (never through a path) for its whole life. Throws
    // Zip::Exception on a malformed archive, one without an end record in its
    // last kMaxCommentLength + 22 bytes, and one whose central directory is
    // larger than kMaxCentralDirectorySize or has records running past it.
    // No descriptor (a file that could not be opened) gives an archive
    // without records (no exception).
    explicit Archive(UniqueFd file);

    Archive(Archive const&) = delete;
    Archive& operator=(Archive const&) = delete;

    // Central-directory order.
    std::vector<Record> records;

    // Streams the entry's uncompressed data into `sink` and `filter` (each
    // optional, not owned), both receiving all data and then the message end.
    // Output never runs past the entry's declared uncompressed size: it stops
    // with "Unexpected uncompressed size ..." as soon as it would.
    // Throws Zip::Exception, or what the inflater, sink or filter throw; data
    // already handed over stays with the receivers.
    void extract(Record const& record, CryptoPP::Sink* sink, CryptoPP::Filter* filter);

    // The entry's uncompressed data (bounded by its declared size).
    std::string extractToString(Record const& record);

private:
    void findCentralRecord_();
    void readCentralRecord_(HdrCentralEnd const& end, long base, bool firstSignatureRead);
    void readAndVerifyRecordSignature_(Signature expected, char const* what);
    bool readExact_(void* into, std::size_t length);
    bool seekTo_(std::int64_t position);
    bool seekBy_(std::int64_t distance);

    UniqueFd file_;
    std::int64_t position_ = 0;
};

} // namespace Zip
