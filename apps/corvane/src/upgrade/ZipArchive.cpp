/*
 * Reads a ZIP archive through a descriptor with pread at the object's own position_, so the
 * descriptor's file offset is never used. Construction scans backwards from the end of the file
 * for the end-of-central-directory record, works out where the archive lies within the file, and
 * reads every central record into records. extract() seeks to a record's local header and checks
 * it against the central record. It then streams stored or deflated data through a channel switch
 * to a size guard, a CRC-32 and the caller's sink and filter, and finally compares the CRC and the
 * size. All reads and seeks share position_, so only one operation may run at a time.
 */
#include <upgrade/ZipArchive.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <cryptopp/channels.h>
#include <cryptopp/crc.h>
#include <cryptopp/filters.h>
#include <cryptopp/zinflate.h>

namespace Zip {

namespace {

// The fixed part of a central directory header after its four-byte signature; the offsets read
// from h below are counted from here.
constexpr std::size_t kCentralFixed = 42;
// The fixed part of a local file header after its signature.
constexpr std::size_t kLocalFixed = 26;
// A data descriptor's CRC-32, compressed size and uncompressed size, which follow its signature.
constexpr std::size_t kDescriptorSize = 12;
// The end record including its signature but not its trailing comment.
constexpr std::size_t kEndRecord = 4 + HdrCentralEnd::kSize;
constexpr std::uint16_t kMaxRecords = 32766;
// General-purpose flag bit 3: the CRC and sizes follow the data in a descriptor.
constexpr std::uint16_t kFlagDataDescriptor = 8;
constexpr std::size_t kBlock = 4096;

std::uint16_t le16(unsigned char const* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Four bytes are read lowest first: bytes 01 02 03 04 give 0x04030201.
std::uint32_t le32(unsigned char const* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Counts the output and refuses it once it passes the declared size, so a
// crafted entry cannot inflate into unbounded memory or disk. It is the first
// route of the switch: the caller's sink never sees the excess.
class SizeGuard : public CryptoPP::Bufferless<CryptoPP::Sink> {
public:
    explicit SizeGuard(std::uint64_t limit) : limit_(limit) {}

    // Returns 0 to report every byte as consumed; the bytes are only counted, never stored.
    std::size_t Put2(CryptoPP::byte const*, std::size_t length, int, bool) override {
        count_ += length;
        // Output equal to the limit is allowed; one byte more throws while the data is still
        // streaming.
        if (count_ > limit_) {
            throw Exception("Unexpected uncompressed size (size: " + std::to_string(count_) +
                            " expected: " + std::to_string(limit_) + ")");
        }
        return 0;
    }

    std::uint64_t count() const { return count_; }

private:
    std::uint64_t limit_;
    std::uint64_t count_ = 0;
};

} // namespace

// bytes points just past the signature, and each field sits at a fixed little-endian offset from
// it.
HdrCentralEnd HdrCentralEnd::parse(unsigned char const* bytes) {
    HdrCentralEnd end;
    end.diskNumber = le16(bytes + 0);
    end.centralDisk = le16(bytes + 2);
    end.entriesOnDisk = le16(bytes + 4);
    end.totalEntries = le16(bytes + 6);
    end.centralSize = le32(bytes + 8);
    end.centralOffset = le32(bytes + 12);
    end.commentLength = le16(bytes + 16);
    return end;
}

Archive::Archive(UniqueFd file) : file_(std::move(file)) {
    // An invalid descriptor leaves records empty and reads nothing.
    if (file_.valid()) {
        findCentralRecord_();
    }
}

bool Archive::readExact_(void* into, std::size_t length) {
    auto* out = static_cast<char*>(into);
    std::size_t done = 0;
    while (done < length) {
        // pread takes an explicit offset, so seeking is just setting position_.
        ssize_t const n = ::pread(file_.get(), out + done, length - done, position_);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Reaching end of file before length bytes counts as failure, as does any error other than
        // EINTR; bytes already read have still advanced position_.
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
        position_ += n;
    }
    return true;
}

bool Archive::seekTo_(std::int64_t position) {
    // Only negative targets are refused here; a target past the end fails at the next read.
    if (position < 0) {
        return false;
    }
    position_ = position;
    return true;
}

bool Archive::seekBy_(std::int64_t distance) {
    return seekTo_(position_ + distance);
}

void Archive::readAndVerifyRecordSignature_(Signature expected, char const* what) {
    unsigned char bytes[4];
    if (!readExact_(bytes, sizeof bytes)) {
        throw Exception(std::string("Failed to read ") + what + " signature");
    }
    if (le32(bytes) != static_cast<std::uint32_t>(expected)) {
        throw Exception(std::string("Unexpected ") + what + " signature");
    }
}

void Archive::findCentralRecord_() {
    struct stat info {};
    if (::fstat(file_.get(), &info) != 0) {
        throw Exception("Failed to retrieve file length");
    }
    std::int64_t const length = info.st_size;
    // An empty file has no end record.
    if (length <= 0) {
        throw Exception("Failed to find central record");
    }

    // Only a comment may follow the end record, so it cannot start earlier.
    std::int64_t const lowest =
        std::max<std::int64_t>(0, length - std::int64_t(kEndRecord) - kMaxCommentLength);
    // Four bytes longer than one backward step, so a signature that straddles the boundary between
    // two steps is still read whole.
    unsigned char window[kEndRecord + 4];
    std::int64_t b = length;
    for (;;) {
        // Steps back one end-record length at a time, but never below lowest.
        b -= std::min<std::int64_t>(b - lowest, kEndRecord);
        if (!seekTo_(b)) {
            throw Exception("Failed to seek while searching for EOCD");
        }
        std::int64_t const avail = length - b;
        // Near the end of the file, the read is cut to the bytes that remain there.
        std::size_t const windowSize = avail <= 25 ? static_cast<std::size_t>(avail) : sizeof window;
        if (!readExact_(window, windowSize)) {
            throw Exception("Failed to read while searching for EOCD");
        }
        // Fewer than four bytes cannot hold a signature.
        if (avail <= 3) {
            throw Exception("Failed to find central record");
        }

        // Windows are visited from the end of the file backwards; the first candidate whose
        // directory start carries the central-directory signature is the one used.
        for (std::size_t i = 0; i + 4 <= windowSize; ++i) {
            if (le32(window + i) != static_cast<std::uint32_t>(Signature::CentralEnd)) {
                continue;
            }
            std::int64_t const p = b + static_cast<std::int64_t>(i);
            HdrCentralEnd end;
            // When the whole record lies in the window it is parsed from there; otherwise it is
            // read from the file just past the signature.
            if (i + kEndRecord <= windowSize) {
                end = HdrCentralEnd::parse(window + i + 4);
            } else {
                unsigned char bytes[HdrCentralEnd::kSize];
                if (!seekTo_(p + 4)) {
                    throw Exception("Failed to seek to EOCD");
                }
                if (!readExact_(bytes, sizeof bytes)) {
                    throw Exception("Failed to read EOCD");
                }
                end = HdrCentralEnd::parse(bytes);
            }

            // The directory is taken to end exactly where the end record starts, so its start
            // follows from its size alone, whatever offset is stored.
            std::int64_t const cdStart = p - static_cast<std::int64_t>(end.centralSize);
            if (cdStart < 0) {
                continue;
            }
            // An empty directory is accepted only with zero entries, which leaves records empty;
            // otherwise this candidate is skipped.
            if (end.centralSize == 0) {
                if (end.totalEntries == 0) {
                    return;
                }
                continue;
            }
            if (!seekTo_(cdStart)) {
                throw Exception("Failed to seek to beginning of central record");
            }
            unsigned char signature[4];
            if (!readExact_(signature, sizeof signature)) {
                throw Exception("Failed to read central record signature");
            }
            // A mismatch means the candidate was a false match, such as bytes inside a comment, so
            // the search continues.
            if (le32(signature) != static_cast<std::uint32_t>(Signature::CentralDirectory)) {
                continue;
            }
            // base is the archive's shift within the file: a directory found at 600 with stored
            // offset 500 gives base 100, which is added to every local header offset. The first
            // record's signature has already been read, hence true.
            readCentralRecord_(end, static_cast<long>(cdStart - static_cast<std::int64_t>(end.centralOffset)),
                               true);
            return;
        }
        if (b == lowest) {
            throw Exception("Failed to find central record");
        }
    }
}

void Archive::readCentralRecord_(HdrCentralEnd const& end, long base, bool firstSignatureRead) {
    if (end.diskNumber != 0) {
        throw Exception("Only single disk archives are supported");
    }
    if (end.totalEntries > kMaxRecords) {
        throw Exception("Archive contains an unexpectedly large number of records");
    }
    if (end.centralSize > kMaxCentralDirectorySize) {
        throw Exception("Central directory is too large");
    }
    // The names are read only while they lie inside the declared directory,
    // so together they never exceed its size.
    std::int64_t const centralEnd = base + std::int64_t(end.centralOffset) + end.centralSize;
    // totalEntries sets how many headers are read; entriesOnDisk is not consulted.
    records.reserve(end.totalEntries);
    bool signatureRead = firstSignatureRead;
    while (records.size() < end.totalEntries) {
        if (!signatureRead) {
            readAndVerifyRecordSignature_(Signature::CentralDirectory, "central directory");
        }
        signatureRead = false;

        unsigned char h[kCentralFixed];
        if (!readExact_(h, sizeof h)) {
            throw Exception("Failed to read central directory record");
        }
        Record record;
        record.crc32 = le32(h + 12);
        record.compressedSize = le32(h + 16);
        record.uncompressedSize = le32(h + 20);
        std::uint16_t const nameLength = le16(h + 24);
        std::uint16_t const extraLength = le16(h + 26);
        std::uint16_t const commentLength = le16(h + 28);
        // The high 16 bits of the external attributes, where Unix archivers store the file mode.
        record.mode = static_cast<std::uint16_t>(le32(h + 34) >> 16);
        // The stored offset is relative to the archive start; adding base turns it into a file
        // position.
        record.localHeaderPosition = static_cast<std::int64_t>(base) + le32(h + 38);
        if (record.localHeaderPosition < 0) {
            throw Exception("Local file header out of range");
        }
        // Checked before reading, with position_ just past the fixed header, so a name, extra
        // field and comment that run past the declared directory end throw.
        if (position_ + nameLength + extraLength + commentLength > centralEnd) {
            throw Exception("Central directory record out of range");
        }
        record.name.resize(nameLength);
        if (!readExact_(record.name.data(), nameLength)) {
            throw Exception("Failed to read file name from central directory");
        }
        // The extra field and the comment are skipped without being read.
        if (!seekBy_(static_cast<std::int64_t>(extraLength) + commentLength)) {
            throw Exception("Failed to seek past extra central record field data");
        }
        records.push_back(std::move(record));
    }
}

// A null sink or filter is simply not routed; the data still passes the size guard and the CRC.
void Archive::extract(Record const& record, CryptoPP::Sink* sink, CryptoPP::Filter* filter) {
    if (!seekTo_(record.localHeaderPosition)) {
        throw Exception("Failed to seek to local file header");
    }
    readAndVerifyRecordSignature_(Signature::LocalFile, "local file");
    unsigned char h[kLocalFixed];
    if (!readExact_(h, sizeof h)) {
        throw Exception("Failed to read local file header");
    }
    std::uint16_t const flags = le16(h + 2);
    std::uint16_t const method = le16(h + 4);
    std::uint32_t const localCrc = le32(h + 10);
    std::uint32_t const localCompressed = le32(h + 14);
    std::uint32_t const localUncompressed = le32(h + 18);
    // The local name and extra field are skipped using their local lengths, which may differ from
    // the central ones.
    if (!seekBy_(static_cast<std::int64_t>(le16(h + 22)) + le16(h + 24))) {
        throw Exception("Failed to seek to file data");
    }

    bool const hasDescriptor = (flags & kFlagDataDescriptor) != 0;
    // With a descriptor the local CRC and compressed size are not compared; the descriptor's
    // values are checked after the data instead.
    if (!hasDescriptor) {
        if (localCrc != record.crc32) {
            throw Exception("Local header CRC32 differs from central record");
        }
        if (localCompressed != record.compressedSize) {
            throw Exception("Local header compressed size differs from central record");
        }
    }
    // Only stored (0) and deflate (8) are supported.
    if (method != 0 && method != 8) {
        throw Exception("Unsupported compression method " + std::to_string(method));
    }

    // Bound by both declared sizes: callers check the central one.
    std::uint64_t const limit =
        hasDescriptor ? record.uncompressedSize : std::min(localUncompressed, record.uncompressedSize);
    // Without a descriptor, a local size of 100 and a central size of 80 give a limit of 80.
    SizeGuard guard(limit);
    unsigned char crcBytes[4] = {0, 0, 0, 0};
    CryptoPP::CRC32 crc;
    CryptoPP::HashFilter crcFilter(crc, new CryptoPP::ArraySink(crcBytes, sizeof crcBytes));
    // Every default route receives the same output; the switch only refers to routes that live in
    // this frame or with the caller.
    CryptoPP::ChannelSwitch pipeline;
    pipeline.AddDefaultRoute(guard);
    pipeline.AddDefaultRoute(crcFilter);
    if (sink) {
        pipeline.AddDefaultRoute(*sink);
    }
    if (filter) {
        pipeline.AddDefaultRoute(*filter);
    }
    // The Redirector keeps the inflator from owning the switch; repeat is off, so a single raw
    // deflate stream is expected.
    CryptoPP::Inflator inflator(new CryptoPP::Redirector(pipeline), false, -1);
    // Stored entries are fed straight into the switch.
    CryptoPP::BufferedTransformation& input =
        method == 8 ? static_cast<CryptoPP::BufferedTransformation&>(inflator) : pipeline;

    unsigned char buffer[kBlock];
    std::size_t carried = 0;
    std::uint32_t left = record.compressedSize;
    // An entry with no data still sends the end-of-message signal, so the CRC filter writes its
    // digest.
    if (left == 0) {
        input.Put2(buffer, 0, -1, true);
    }
    while (left > 0) {
        // Each read fills the buffer after the bytes carried over from the last round and never
        // goes past kBlock in total.
        std::size_t const step = std::min<std::size_t>(left, kBlock - carried);
        if (!readExact_(buffer + carried, step)) {
            throw Exception("Failed to read file data");
        }
        left -= static_cast<std::uint32_t>(step);
        std::size_t const given = carried + step;
        // The last chunk carries the end-of-message signal, with -1 propagating it through every
        // stage; only then does the CRC filter write its digest into crcBytes.
        std::size_t const unprocessed = input.Put2(buffer, given, left == 0 ? -1 : 0, true);
        // Put2 returns the number of bytes it did not take; when it takes none, this is treated as
        // failure, so the loop cannot stall.
        if (unprocessed >= given) {
            throw Exception("Failed to inflate file data");
        }
        if (unprocessed > 0) {
            // The untaken bytes are the tail of what was given; they move to the front and are
            // offered again with the next chunk.
            std::memmove(buffer, buffer + given - unprocessed, unprocessed);
        }
        carried = unprocessed;
    }

    std::uint32_t expectedSize = localUncompressed;
    if (hasDescriptor) {
        // The descriptor is read right after the data and must begin with its signature.
        readAndVerifyRecordSignature_(Signature::DataDescriptor, "data descriptor");
        unsigned char d[kDescriptorSize];
        if (!readExact_(d, sizeof d)) {
            throw Exception("Failed to read data descriptor");
        }
        if (le32(d) != record.crc32) {
            throw Exception("Data descriptor's CRC32 differs from central record");
        }
        if (le32(d + 4) != record.compressedSize) {
            throw Exception("Data descriptor's compressed size differs from central record");
        }
        // With a descriptor, its uncompressed size replaces the local one as the size the output
        // must match.
        expectedSize = le32(d + 8);
    }

    // The digest comes out least significant byte first.
    std::uint32_t const computed = le32(crcBytes);
    // Checked only after all the data is read, so the caller's sink already holds the whole
    // content when this throws.
    if (computed != record.crc32) {
        throw Exception("CRC32 mismatch (calc: " + std::to_string(computed) +
                        " expected: " + std::to_string(record.crc32) + ")");
    }
    // The guard only capped the size from above; this requires the exact expected size, so short
    // output also throws.
    if (guard.count() != expectedSize) {
        throw Exception("Unexpected uncompressed size (size: " + std::to_string(guard.count()) +
                        " expected: " + std::to_string(expectedSize) + ")");
    }
}

// Returns the whole entry in memory, and only after its CRC and size checks have passed.
std::string Archive::extractToString(Record const& record) {
    std::string data;
    CryptoPP::StringSink sink(data);
    extract(record, &sink, nullptr);
    return data;
}

} // namespace Zip
