#include <upgrade/ZipArchive.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cryptopp/filters.h>
#include <cryptopp/sha.h>

#include <testkit/TemporaryDirectory.h>
#include <upgradetest/CryptoKey.h>
#include <upgradetest/Shell.h>
#include <upgradetest/ZipWriter.h>

namespace {

// The reader takes an open file, as the upgrade handler hands it one.
UniqueFd openFile(std::string const& path) {
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

class ZipArchiveTest : public ::testing::Test {
protected:
    std::string write(std::string const& bytes, std::string const& name = "test.zip") {
        std::string const path = dir_.file(name);
        upgradetest::writeFile(path, bytes);
        return path;
    }

    // What() of the exception the opening throws, or "" when it opens.
    static std::string openError(std::string const& path) {
        try {
            Zip::Archive archive(openFile(path));
            return "";
        } catch (Zip::Exception const& e) {
            return e.what();
        }
    }

    // Bytes at their offsets in a file.
    using Pieces = std::vector<std::pair<std::int64_t, std::string>>;
    struct SparseCase {
        char const* what;
        std::int64_t size;
        Pieces pieces;
        std::string error;
    };

    // Each case as a sparse file of its size, made with truncate, holding its
    // pieces: opening it fails with the case's error ("": it opens).
    void expectOpenErrors(std::vector<SparseCase> const& cases) {
        for (SparseCase const& c : cases) {
            SCOPED_TRACE(c.what);
            std::string const path = write("", "sparse.zip");
            EXPECT_EQ(::truncate(path.c_str(), c.size), 0);
            {
                UniqueFd const file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
                for (auto const& [at, bytes] : c.pieces) {
                    EXPECT_EQ(::pwrite(file.get(), bytes.data(), bytes.size(), at),
                              static_cast<ssize_t>(bytes.size()));
                }
            }
            EXPECT_EQ(openError(path), c.error);
        }
    }

    testkit::TemporaryDirectory dir_{"corvane-test"};
};

std::string endRecord(std::uint16_t entries, std::uint32_t size, std::uint32_t offset) {
    return upgradetest::ZipWriter::build({}, {}).substr(0, 8) +
           std::string{static_cast<char>(entries & 0xFF), static_cast<char>(entries >> 8),
                       static_cast<char>(entries & 0xFF), static_cast<char>(entries >> 8)} +
           std::string{static_cast<char>(size & 0xFF), static_cast<char>((size >> 8) & 0xFF),
                       static_cast<char>((size >> 16) & 0xFF), static_cast<char>(size >> 24)} +
           std::string{static_cast<char>(offset & 0xFF), static_cast<char>((offset >> 8) & 0xFF),
                       static_cast<char>((offset >> 16) & 0xFF), static_cast<char>(offset >> 24)} +
           std::string(2, '\0');
}

std::string const kEndSignature = "PK\x05\x06";

// A central directory record of a stored, empty entry whose name is `nameLength` bytes long.
std::string centralRecord(std::uint16_t nameLength) {
    std::string record = "PK\x01\x02" + std::string(42, '\0');
    record[4 + 24] = static_cast<char>(nameLength & 0xFF);
    record[4 + 25] = static_cast<char>(nameLength >> 8);
    return record;
}

} // namespace

TEST_F(ZipArchiveTest, EndRecordSearch) {
    std::string const plain = upgradetest::ZipWriter::build({{"a.txt", "hello"}});
    struct Case {
        char const* what;
        std::string bytes;
        std::string error;
        std::size_t records;
    } const cases[] = {
        {"empty file", "", "Failed to find central record", 0},
        {"three bytes", "PK\x05", "Failed to find central record", 0},
        {"not an archive", std::string(5000, 'x'), "Failed to find central record", 0},
        {"only an empty end record", endRecord(0, 0, 0), "", 0},
        {"empty end record before text", endRecord(0, 0, 0) + std::string(200, 'z'), "", 0},
        {"plain archive", plain, "", 1},
        {"archive comment of 300 bytes",
         upgradetest::ZipWriter::build({{"a.txt", "hello"}}, {"", std::string(300, 'c')}), "", 1},
        {"comment holding an end signature",
         upgradetest::ZipWriter::build({{"a.txt", "hello"}},
                                       {"", "xx" + kEndSignature + std::string(40, 'c')}),
         "", 1},
        {"end signature in the last 21 bytes",
         plain + std::string(5, 'c') + kEndSignature + std::string(10, 'c'), "Failed to read EOCD", 0},
        {"central size larger than its position", endRecord(1, 100000, 0), "Failed to find central record",
         0},
        {"central size 0 but entries", endRecord(3, 0, 0), "Failed to find central record", 0},
        {"end record not pointing at a central record", std::string(30, 'y') + endRecord(1, 10, 0),
         "Failed to find central record", 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        std::string const path = write(c.bytes);
        EXPECT_EQ(openError(path), c.error);
        if (c.error.empty()) {
            EXPECT_EQ(Zip::Archive(openFile(path)).records.size(), c.records);
        }
    }
}

// Only a comment of at most 65535 bytes may follow the end record, so a large
// file that is no archive is refused after its last 64 KiB, not read whole.
TEST_F(ZipArchiveTest, EndRecordSearchStopsWhereTheLongestCommentEnds) {
    std::int64_t const size = 1 << 20;
    std::int64_t const lowest = size - 22 - 65535;
    expectOpenErrors({
        {"200 MB of nothing", 200 << 20, {}, "Failed to find central record"},
        {"end record followed by 65535 bytes", size, {{lowest, endRecord(0, 0, 0)}}, ""},
        {"end record followed by 65536 bytes",
         size,
         {{lowest - 1, endRecord(0, 0, 0)}},
         "Failed to find central record"},
    });
}

// The central directory's records, names included, are what an archive
// holds in memory: its size is bounded and checked before it is read.
TEST_F(ZipArchiveTest, CentralDirectoryIsBounded) {
    // 32766 records of 65535-byte names: a directory of 2.1 GB.
    std::int64_t const start = 100;
    std::int64_t const recordSize = 46 + 65535;
    Pieces huge;
    for (std::int64_t i = 0; i < 32766; ++i) {
        huge.emplace_back(start + i * recordSize, centralRecord(65535));
    }
    std::int64_t const hugeEnd = start + 32766 * recordSize;
    huge.emplace_back(hugeEnd, endRecord(32766, static_cast<std::uint32_t>(hugeEnd - start), start));

    // One record at offset 10, the end record right after a directory of `size` bytes.
    auto directoryOf = [](std::int64_t size, std::uint16_t nameLength) {
        return Pieces{{10, centralRecord(nameLength)},
                      {10 + size, endRecord(1, static_cast<std::uint32_t>(size), 10)}};
    };
    std::int64_t const limit = Zip::Archive::kMaxCentralDirectorySize;
    expectOpenErrors({
        {"2.1 GB of records", hugeEnd + 22, huge, "Central directory is too large"},
        {"exactly the limit", limit + 32, directoryOf(limit, 0), ""},
        {"one byte over the limit", limit + 33, directoryOf(limit + 1, 0), "Central directory is too large"},
        {"a name running past the directory", 1000 + 32, directoryOf(1000, 65535),
         "Central directory record out of range"},
    });
}

TEST_F(ZipArchiveTest, MissingFileHasNoRecords) {
    Zip::Archive archive(openFile(dir_.file("absent.zip")));
    EXPECT_TRUE(archive.records.empty());
}

TEST_F(ZipArchiveTest, CentralDirectoryChecks) {
    std::vector<upgradetest::ZipWriter::Entry> many(32767);
    for (std::size_t i = 0; i < many.size(); ++i) {
        many[i].name = std::to_string(i);
        many[i].method = 0;
    }
    std::string const tooMany = upgradetest::ZipWriter::build(many);
    many.pop_back();
    std::string const limit = upgradetest::ZipWriter::build(many);

    // An end record whose offset field claims more than precedes the directory.
    std::string shifted = upgradetest::ZipWriter::build({{"a", "x"}});
    std::size_t const offsetField = shifted.size() - 6;
    shifted[offsetField] = static_cast<char>(shifted[offsetField] + 50);

    struct Case {
        char const* what;
        std::string bytes;
        std::string error;
    } const cases[] = {
        {"second disk", upgradetest::ZipWriter::build({{"a", "x"}}, {"", "", 1}),
         "Only single disk archives are supported"},
        {"32767 entries", tooMany, "Archive contains an unexpectedly large number of records"},
        {"32766 entries", limit, ""},
        {"more entries than records", upgradetest::ZipWriter::build({{"a", "x"}}, {"", "", 0, 2}),
         "Unexpected central directory signature"},
        {"negative local offset", shifted, "Local file header out of range"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(openError(write(c.bytes)), c.error);
    }
    EXPECT_EQ(Zip::Archive(openFile(write(limit))).records.size(), 32766u);
}

TEST_F(ZipArchiveTest, RecordsCarryCentralFields) {
    upgradetest::ZipWriter::Entry exec{"bin/run.sh", "#!/bin/sh\n"};
    exec.mode = 0104755;
    upgradetest::ZipWriter::Entry plain{"data", "abc", 0};
    plain.mode = 0;
    Zip::Archive archive(openFile(write(upgradetest::ZipWriter::build({exec, plain}))));
    ASSERT_EQ(archive.records.size(), 2u);
    EXPECT_EQ(archive.records[0].name, "bin/run.sh");
    EXPECT_EQ(archive.records[0].mode, 0104755);
    EXPECT_EQ(archive.records[0].uncompressedSize, 10u);
    EXPECT_EQ(archive.records[0].crc32, upgradetest::ZipWriter::crc32("#!/bin/sh\n"));
    EXPECT_EQ(archive.records[0].localHeaderPosition, 0);
    EXPECT_EQ(archive.records[1].mode, 0);
    EXPECT_EQ(archive.records[1].compressedSize, 3u);
}

TEST_F(ZipArchiveTest, PrependedDataShiftsEveryEntry) {
    std::string const prefix(777, '#');
    Zip::Archive archive(openFile(write(upgradetest::ZipWriter::build(
        {{"one", "first entry"}, {"two", std::string(5000, 't'), 0}}, {prefix}))));
    ASSERT_EQ(archive.records.size(), 2u);
    EXPECT_EQ(archive.records[0].localHeaderPosition, 777);
    EXPECT_EQ(archive.extractToString(archive.records[1]), std::string(5000, 't'));
    EXPECT_EQ(archive.extractToString(archive.records[0]), "first entry");
}

TEST_F(ZipArchiveTest, ExtractsValidEntries) {
    std::string big;
    for (int i = 0; i < 20000; ++i) {
        big += std::to_string(i * 7919 % 10007) + ",";
    }
    upgradetest::ZipWriter::Entry descriptorStored{"ds", big, 0};
    descriptorStored.dataDescriptor = true;
    upgradetest::ZipWriter::Entry descriptorDeflated{"dd", big};
    descriptorDeflated.dataDescriptor = true;
    upgradetest::ZipWriter::Entry extra{"extra", "with extra field"};
    extra.extra = std::string(9, 'e');
    extra.comment = "entry comment";
    struct Case {
        char const* what;
        upgradetest::ZipWriter::Entry entry;
    } const cases[] = {
        {"stored", {"s", big, 0}},
        {"deflated", {"d", big}},
        {"stored empty", {"se", "", 0}},
        {"deflated empty", {"de", ""}},
        {"data descriptor, stored", descriptorStored},
        {"data descriptor, deflated", descriptorDeflated},
        {"extra field and comment", extra},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Zip::Archive archive(openFile(write(upgradetest::ZipWriter::build({c.entry}))));
        ASSERT_EQ(archive.records.size(), 1u);
        // Both receivers see all data and the end of the message.
        std::string data;
        std::string digest;
        CryptoPP::StringSink sink(data);
        CryptoPP::SHA512 sha;
        CryptoPP::HashFilter filter(sha, new CryptoPP::StringSink(digest));
        archive.extract(archive.records[0], &sink, &filter);
        EXPECT_EQ(data, c.entry.data);
        EXPECT_EQ(upgradetest::base64(digest), upgradetest::sha512Base64(c.entry.data));
        // Extracting again gives the same.
        EXPECT_EQ(archive.extractToString(archive.records[0]), c.entry.data);
    }
}

TEST_F(ZipArchiveTest, ExtractionFailures) {
    std::string const text(3000, 'q');
    auto entry = [&](auto change) {
        upgradetest::ZipWriter::Entry e{"f", text};
        change(e);
        return e;
    };
    std::string const deflated = upgradetest::ZipWriter::deflate(text);
    struct Case {
        char const* what;
        upgradetest::ZipWriter::Entry entry;
        std::string error;
    } const cases[] = {
        {"local CRC differs", entry([](auto& e) { e.localCrc = 1; }),
         "Local header CRC32 differs from central record"},
        {"local compressed size differs", entry([](auto& e) { e.localCompressed = 5; }),
         "Local header compressed size differs from central record"},
        {"CRC of the data differs from both headers", entry([](auto& e) { e.localCrc = e.centralCrc = 42; }),
         "CRC32 mismatch (calc: " + std::to_string(upgradetest::ZipWriter::crc32(text)) + " expected: 42)"},
        {"bzip2 method", entry([](auto& e) { e.method = 12; }), "Unsupported compression method 12"},
        {"local size larger than the data", entry([](auto& e) { e.localUncompressed = 4000; }),
         "Unexpected uncompressed size (size: 3000 expected: 4000)"},
        {"data inflating past the central size",
         entry([](auto& e) { e.localUncompressed = e.centralUncompressed = 100; }),
         "Unexpected uncompressed size (size: 3000 expected: 100)"},
        {"data inflating past the local size", entry([](auto& e) { e.localUncompressed = 10; }),
         "Unexpected uncompressed size (size: 3000 expected: 10)"},
        {"stored data past the central size", entry([](auto& e) {
             e.method = 0;
             e.centralUncompressed = e.localUncompressed = 2000;
         }),
         "Unexpected uncompressed size (size: 3000 expected: 2000)"},
        {"descriptor without signature", entry([](auto& e) {
             e.dataDescriptor = true;
             e.descriptorSignature = false;
         }),
         "Unexpected data descriptor signature"},
        {"descriptor CRC differs", entry([](auto& e) {
             e.dataDescriptor = true;
             e.descriptorCrc = 7;
         }),
         "Data descriptor's CRC32 differs from central record"},
        {"descriptor compressed size differs", entry([](auto& e) {
             e.dataDescriptor = true;
             e.descriptorCompressed = 7;
         }),
         "Data descriptor's compressed size differs from central record"},
        {"descriptor size differs from the data", entry([](auto& e) {
             e.dataDescriptor = true;
             e.descriptorUncompressed = 2999;
         }),
         "Unexpected uncompressed size (size: 3000 expected: 2999)"},
        {"data cut short by the archive's end", entry([&](auto& e) {
             e.method = 0;
             e.data = "";
             e.rawData = "";
             e.centralCompressed = e.localCompressed = 100000;
         }),
         "Failed to read file data"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Zip::Archive archive(openFile(write(upgradetest::ZipWriter::build({c.entry}))));
        ASSERT_EQ(archive.records.size(), 1u);
        std::string data;
        CryptoPP::StringSink sink(data);
        try {
            archive.extract(archive.records[0], &sink, nullptr);
            ADD_FAILURE() << "extracted";
        } catch (Zip::Exception const& e) {
            EXPECT_EQ(e.what(), c.error);
        }
        // Output never passes the smallest declared size.
        EXPECT_LE(data.size(), std::min<std::size_t>(archive.records[0].uncompressedSize,
                                                     c.entry.localUncompressed.value_or(UINT32_MAX)));
    }
}

TEST_F(ZipArchiveTest, OverlongInflationStopsEarly) {
    // 64 MiB of zeros deflate to a few KiB; a 1 KiB claim must stop long before.
    upgradetest::ZipWriter::Entry bomb{"manifest.json", std::string(64u << 20, '\0')};
    bomb.rawData = upgradetest::ZipWriter::deflate(bomb.data);
    bomb.data.clear();
    bomb.centralCrc = bomb.localCrc = 0;
    bomb.centralUncompressed = bomb.localUncompressed = 1024;
    Zip::Archive archive(openFile(write(upgradetest::ZipWriter::build({bomb}))));
    try {
        archive.extractToString(archive.records[0]);
        FAIL() << "extracted";
    } catch (Zip::Exception const& e) {
        std::string const what = e.what();
        EXPECT_EQ(what.rfind("Unexpected uncompressed size (size: ", 0), 0u) << what;
        EXPECT_NE(what.find(" expected: 1024)"), std::string::npos) << what;
        std::size_t const size = std::stoull(what.substr(36));
        EXPECT_LT(size, 8u << 20);
    }
}

TEST_F(ZipArchiveTest, CorruptDeflateStreamPassesInflaterError) {
    upgradetest::ZipWriter::Entry broken{"f", std::string(1000, 'a')};
    broken.rawData = std::string("\xff\xff\xff\xff", 4);
    Zip::Archive archive(openFile(write(upgradetest::ZipWriter::build({broken}))));
    EXPECT_ANY_THROW(archive.extractToString(archive.records[0]));
}

TEST_F(ZipArchiveTest, ReadsArchivesOfTheZipTool) {
    std::string const src = dir_.file("src");
    std::string bigText;
    for (int i = 0; i < 3000; ++i) {
        bigText += "line " + std::to_string(i) + "\n";
    }
    ASSERT_EQ(upgradetest::shell("mkdir -p " + upgradetest::quote(src + "/sub")), 0);
    upgradetest::writeFile(src + "/big.txt", bigText);
    upgradetest::writeFile(src + "/sub/empty", "");
    upgradetest::writeFile(src + "/run.sh", "#!/bin/sh\necho hi\n");
    ::chmod((src + "/run.sh").c_str(), 0755);
    std::string const zip = dir_.file("tool.zip");
    std::string const storedZip = dir_.file("stored.zip");
    ASSERT_EQ(upgradetest::shell("cd " + upgradetest::quote(src) + " && zip -q -r " +
                                 upgradetest::quote(zip) + " . && zip -q -0 -r " +
                                 upgradetest::quote(storedZip) + " . && zip -q -z " +
                                 upgradetest::quote(zip) + " </dev/null"),
              0);
    // Streamed into a pipe, zip writes data descriptors (without zip64).
    std::string const streamedZip = dir_.file("streamed.zip");
    ASSERT_EQ(upgradetest::shell("cd " + upgradetest::quote(src) +
                                 " && cat big.txt | zip -q -fz- - - | cat > " +
                                 upgradetest::quote(streamedZip)),
              0);

    for (std::string const& path : {zip, storedZip}) {
        SCOPED_TRACE(path);
        Zip::Archive archive(openFile(path));
        std::map<std::string, Zip::Archive::Record> byName;
        for (auto const& r : archive.records) {
            byName[r.name] = r;
        }
        ASSERT_EQ(byName.count("big.txt"), 1u);
        EXPECT_EQ(archive.extractToString(byName["big.txt"]), bigText);
        EXPECT_EQ(archive.extractToString(byName["sub/empty"]), "");
        EXPECT_EQ(archive.extractToString(byName["run.sh"]), "#!/bin/sh\necho hi\n");
        EXPECT_EQ(byName["run.sh"].mode, 0100755);
        EXPECT_EQ(byName["sub/"].mode & 0xF000, 0040000);
    }
    Zip::Archive streamed(openFile(streamedZip));
    ASSERT_EQ(streamed.records.size(), 1u);
    EXPECT_EQ(streamed.extractToString(streamed.records[0]), bigText);
}
