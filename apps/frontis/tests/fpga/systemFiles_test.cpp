/*
 * Pins down how the sysfs helpers treat attribute text written into a FakeSystemTree: a lenient
 * line reader, a lenient integer reader, a subdirectory finder and a strict bounded number parser.
 * attribute() writes each case to a fresh /sys/attrN file, so cases never share a file. Missing or
 * unreadable paths give empty text or -1 instead of an exception. The strict parser throws
 * runtime_error that quotes the raw text and the path for malformed input, and a range message for
 * values outside its bounds.
 */
#include <fpga/systemFiles.h>

#include <fpgatest/FakeSystemTree.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace {

class SystemFiles : public ::testing::Test {
protected:
    // Writes text to a fresh attribute file and returns its path.
    std::string attribute(std::string const& text) {
        // next_ makes each path unique, so a later case never overwrites a file an earlier case
        // still reads.
        std::string const systemPath = "/sys/attr" + std::to_string(next_++);
        tree.writeFile(systemPath, text);
        return tree.path(systemPath);
    }

    fpgatest::FakeSystemTree tree;
    int next_ = 0;
};

TEST_F(SystemFiles, ReadFirstLine) {
    struct Case {
        char const* text;
        char const* line;
    };
    // Only the first newline ends the line: a trailing space is kept, and an empty file or a lone
    // newline gives empty text.
    Case const cases[] = {
        {"operating\n", "operating"}, {"operating", "operating"},     {"", ""}, {"\n", ""},
        {"first\nsecond\n", "first"}, {"operating \n", "operating "},
    };
    for (Case const& c : cases)
        EXPECT_EQ(readFirstLine(attribute(c.text)), c.line) << '"' << c.text << '"';
    // A missing file reads as empty text instead of throwing.
    EXPECT_EQ(readFirstLine(tree.path("/sys/missing")), "");
}

TEST_F(SystemFiles, ReadIntegerFile) {
    struct Case {
        char const* text;
        std::int64_t value;
    };
    // Prefixes choose the base: 0x or 0X is hex and a leading 0 octal, so 010 is 8. Parsing stops
    // at the first non-digit, so 12abc gives 12 and letters gives 0, and a leading space and minus
    // sign are accepted. Only an empty file gives -1, while a lone newline gives 0.
    Case const cases[] = {
        {"0x40000000\n", 1073741824},
        {"4096\n", 4096},
        {"4096", 4096},
        {"010\n", 8},
        {"0X1f\n", 31},
        {"letters\n", 0},
        {"12abc\n", 12},
        {" -12\n", -12},
        {"\n", 0},
        {"", -1},
    };
    for (Case const& c : cases)
        EXPECT_EQ(readIntegerFile(attribute(c.text)), c.value) << '"' << c.text << '"';
    EXPECT_EQ(readIntegerFile(tree.path("/sys/missing")), -1);
}

TEST_F(SystemFiles, FirstSubdirectorySkipsDotEntriesFilesAndLinks) {
    // Both creation orders, since the directory's own order is not ours to choose.
    for (bool dotFirst : {true, false}) {
        // Each order gets its own directory so that the two passes do not see each other's
        // entries.
        std::string const dir = "/sys/uio" + std::string(dotFirst ? "a" : "b");
        if (dotFirst)
            tree.makeDirectory(dir + "/.hidden");
        tree.makeDirectory(dir + "/uio3");
        if (!dotFirst)
            tree.makeDirectory(dir + "/.hidden");
        EXPECT_EQ(firstSubdirectory(tree.path(dir)), "uio3");
    }

    // Plain files, a dot directory and a symlink to a directory are all skipped, so this directory
    // has no subdirectory to report.
    tree.writeFile("/sys/files/a", "");
    tree.writeFile("/sys/files/b", "");
    tree.makeDirectory("/sys/files/.c");
    tree.makeDirectory("/sys/elsewhere");
    fs::create_directory_symlink(tree.path("/sys/elsewhere"), tree.path("/sys/files/link"));
    EXPECT_EQ(firstSubdirectory(tree.path("/sys/files")), "");
    // A missing path and a plain file both give empty text rather than an error.
    EXPECT_EQ(firstSubdirectory(tree.path("/sys/missing")), "");
    EXPECT_EQ(firstSubdirectory(tree.path("/sys/files/a")), "");
}

TEST_F(SystemFiles, ReadSysfsNumberTakesStrictNumbers) {
    struct Case {
        char const* text;
        std::int64_t value;
    };
    // Decimal, hex with either prefix case and mixed-case digits, and octal with a leading 0 are
    // accepted, up to INT64_MAX exactly.
    Case const cases[] = {
        {"4096\n", 4096},
        {"4096", 4096},
        {"0x1000\n", 4096},
        {"0X00010000\n", 65536},
        {"0xFFff\n", 65535},
        {"010\n", 8},
        {"0\n", 0},
        {"0x0\n", 0},
        {"9223372036854775807\n", INT64_MAX},
    };
    for (Case const& c : cases)
        EXPECT_EQ(readSysfsNumber(attribute(c.text), 0, INT64_MAX), c.value) << '"' << c.text << '"';
}

TEST_F(SystemFiles, ReadSysfsNumberRefusesAnythingElse) {
    // Signs, spaces on either side, a second line or extra newline, a bare hex prefix, trailing
    // letters, octal 09, fractions, values of 2^64 or more and overlong digit strings are all
    // invalid; only one trailing newline is allowed.
    char const* const texts[] = {
        "",
        "\n",
        "-1\n",
        "+5\n",
        " 5\n",
        "5 \n",
        "5\n\n",
        "0x\n",
        "0X",
        "12abc\n",
        "abc\n",
        "09\n",
        "0xg\n",
        "1\n2\n",
        "4.5\n",
        "18446744073709551616\n",                                              // 2^64
        "00000000000000000000000000000000000000000000000000000000000000001\n", // longer than any attribute
    };
    for (char const* text : texts) {
        std::string const path = attribute(text);
        // Each rejection must be a runtime_error that quotes the text and the path.
        try {
            readSysfsNumber(path, 0, INT64_MAX);
            ADD_FAILURE() << "accepted \"" << text << '"';
        } catch (std::runtime_error const& e) {
            EXPECT_NE(std::string(e.what()).find("Invalid number '"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("' in '" + path + "'"), std::string::npos) << e.what();
        }
    }
    std::string const path = attribute("abc\n");
    try {
        // The whole message is checked here: the quoted text drops the trailing newline, so it
        // reads 'abc'.
        readSysfsNumber(path, 0, 10);
        ADD_FAILURE();
    } catch (std::runtime_error const& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid number 'abc' in '" + path + "'");
    }
}

TEST_F(SystemFiles, ReadSysfsNumberChecksTheRange) {
    struct Case {
        char const* text;
        std::int64_t min, max;
        bool accepted;
    };
    // Bounds are inclusive: for 1 to 100, 1 and 100 pass while 0 and 101 fail. 0xfff is 4095 and
    // passes, 0x1000 is 4096 and fails. 2^63 is one past INT64_MAX, and it must give the range
    // message.
    Case const cases[] = {
        {"0\n", 1, 100, false},
        {"1\n", 1, 100, true},
        {"100\n", 1, 100, true},
        {"101\n", 1, 100, false},
        {"0xfff\n", 0, 4095, true},
        {"0x1000\n", 0, 4095, false},
        {"9223372036854775808\n", 1, INT64_MAX, false}, // beyond the signed size
    };
    for (Case const& c : cases) {
        std::string const path = attribute(c.text);
        if (c.accepted) {
            EXPECT_NO_THROW(readSysfsNumber(path, c.min, c.max)) << c.text;
            continue;
        }
        try {
            readSysfsNumber(path, c.min, c.max);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (std::runtime_error const& e) {
            // The range message gives both bounds in decimal.
            EXPECT_NE(std::string(e.what()).find("is outside " + std::to_string(c.min) + " to " +
                                                 std::to_string(c.max)),
                      std::string::npos)
                << e.what();
        }
    }
}

TEST_F(SystemFiles, ReadSysfsNumberGivesMinusOneForWhatCannotBeRead) {
    // Unreadable paths, whether missing or a directory, give -1 without throwing, even when -1
    // lies outside the requested bounds.
    EXPECT_EQ(readSysfsNumber(tree.path("/sys/missing"), 1, 100), -1);
    tree.makeDirectory("/sys/dir");
    EXPECT_EQ(readSysfsNumber(tree.path("/sys/dir"), 1, 100), -1);
}

} // namespace
