/*
 * Drives parseCommandLine through a fixture that rebuilds the options record with a preset layout
 * before each parse. The tests check where each flag lands, how -v sets the logger threshold, and
 * that --version and --help log their text and return 1. They also check that parser errors escape
 * as boost::program_options exceptions with exact messages, while nothing is logged.
 */
#include <app/parseCommandLine.h>

#include <app/AppVersion.h>

#include <zarn/logger/logger>
#include <zarn/test/LogCapture.h>

#include <boost/lexical_cast.hpp>
#include <boost/program_options/errors.hpp>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

// argv for the parser: "frontis" and the words.
struct Arguments {
    // The program name is inserted first so it lands in argv[0]; pointers are taken only after
    // every insert, because growing the vector could move short strings held inside the
    // std::string objects.
    Arguments(std::initializer_list<char const*> words) : text{"frontis"} {
        text.insert(text.end(), words.begin(), words.end());
        for (auto& word : text)
            argv.push_back(word.data());
        // A terminating null, as in main's argv, which argc() leaves out: with no words, argc() is
        // 1.
        argv.push_back(nullptr);
    }
    int argc() const { return int(argv.size()) - 1; }

    std::vector<std::string> text;
    std::vector<char*> argv;
};

// Keeps the process's logger settings as the test found them.
class ParseCommandLineTest : public ::testing::Test {
protected:
    // Parsing --debug turns this process-wide flag on, so it is reset here; otherwise it would
    // carry into later tests.
    void TearDown() override { Logger::showTimer_ = false; }

    int parse(std::initializer_list<char const*> words) {
        Arguments arguments(words);
        // A fresh record for each call keeps one parse's values from lingering into the next. The
        // layout is preset here, so a command line without --layout leaves this value in place.
        options = CommandLineOptions{};
        options.layout = "zephra.pages.xml";
        return parseCommandLine(options, arguments.argc(), arguments.argv.data());
    }

    // The capture sets the threshold to 5. Parses that run to completion overwrite it, while
    // --version and --help leave it as the capture set it.
    zarn::test::LogCapture log{5};
    CommandLineOptions options;
};

TEST_F(ParseCommandLineTest, OptionsLandInTheRecord) {
    EXPECT_EQ(parse({}), 0);
    EXPECT_FALSE(options.debug);
    EXPECT_FALSE(options.fake);
    EXPECT_EQ(options.layout, "zephra.pages.xml");
    EXPECT_FALSE(options.watch);
    EXPECT_EQ(options.product, "");
    EXPECT_EQ(options.rotarySerial, "");
    EXPECT_EQ(options.server, "");
    EXPECT_EQ(options.verbosity, 0);
    // With no -v, the parse lowers the threshold from the capture's 5 to 3.
    EXPECT_EQ(Logger::threshold_, 3);
    EXPECT_FALSE(Logger::showTimer_);

    // The trailing bare words are accepted without error, and the parse still returns 0.
    EXPECT_EQ(parse({"--debug", "--fake", "--layout", "a.xml", "--product", "vantis", "--rotary-serial",
                     "/dev/ttyPS1", "--server", "10.0.0.2:7", "--watch", "stray", "words"}),
              0);
    EXPECT_TRUE(options.debug);
    EXPECT_TRUE(options.fake);
    EXPECT_EQ(options.layout, "a.xml");
    EXPECT_TRUE(options.watch);
    EXPECT_EQ(options.product, "vantis");
    EXPECT_EQ(options.rotarySerial, "/dev/ttyPS1");
    EXPECT_EQ(options.server, "10.0.0.2:7");
    EXPECT_EQ(Logger::threshold_, 3); // debug alone leaves it
    EXPECT_TRUE(Logger::showTimer_);
    EXPECT_EQ(log.text(), ""); // nothing is logged on the way
}

TEST_F(ParseCommandLineTest, ValueFormsAndVerbosity) {
    struct Case {
        std::initializer_list<char const*> words;
        char const* layout;
        bool watch;
        int verbosity;
        // The expected threshold is 3 plus the count of v's, capped at 5: "-v -v -v" gives
        // verbosity 3 but threshold 5.
        int threshold;
    } const cases[] = {
        {{"--layout=b.xml"}, "b.xml", false, 0, 3},
        {{"--lay", "c.xml"}, "c.xml", false, 0, 3}, // a unique prefix
        {{"-v"}, "zephra.pages.xml", false, 1, 4},
        {{"-vv"}, "zephra.pages.xml", false, 2, 5},
        {{"-v", "-v", "-v"}, "zephra.pages.xml", false, 3, 5},
        {{"-vw"}, "zephra.pages.xml", true, 1, 4},
        {{"-w", "-v"}, "zephra.pages.xml", true, 1, 4},
    };
    // Each case starts from a fresh record, so watch is true only where -w appears, alone or
    // bundled as in -vw.
    for (auto const& c : cases) {
        SCOPED_TRACE(*c.words.begin());
        EXPECT_EQ(parse(c.words), 0);
        EXPECT_EQ(options.layout, c.layout);
        EXPECT_EQ(options.watch, c.watch);
        EXPECT_EQ(options.verbosity, c.verbosity);
        EXPECT_EQ(Logger::threshold_, c.threshold);
    }
}

TEST_F(ParseCommandLineTest, VersionAndHelpAreLoggedAndEndTheProgram) {
    std::string const banner = "frontis a20.10.0[3d11933360]";
    EXPECT_EQ(boost::lexical_cast<std::string>(AppVersion{}), banner);

    // The -vv is never applied: --version returns 1 with the threshold still at the capture's 5.
    EXPECT_EQ(parse({"--version", "-vv"}), 1);
    EXPECT_EQ(log.text(), banner + "\n");
    EXPECT_EQ(log.severityOf(banner), 3);
    EXPECT_EQ(Logger::threshold_, 5); // untouched: the capture's

    log.clear();
    // Given both, only the version line is logged, so --version takes precedence over --help.
    EXPECT_EQ(parse({"--help", "--version"}), 1);
    EXPECT_EQ(log.text(), banner + "\n");

    log.clear();
    EXPECT_EQ(parse({"--help"}), 1);
    // Help logs five entries at severity 3: the program name, a blank, the banner, a blank and the
    // whole option table as one multi-line entry.
    auto const lines = log.lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].text, "frontis");
    EXPECT_EQ(lines[1].text, "");
    EXPECT_EQ(lines[2].text, banner);
    EXPECT_EQ(lines[3].text, "");
    EXPECT_EQ(lines[4].text, "Allowed options:\n"
                             "  --debug               debug mode\n"
                             "  --fake                generate fake input data (for dev)\n"
                             "  --help                produces this help message\n"
                             "  --layout arg          Layout file name\n"
                             "  --product arg         Product type\n"
                             "  --rotary-serial arg   Rotary serial device\n"
                             "  --server arg          RPC server IP address\n"
                             "  --version             Dump version and exit\n"
                             "  -v                    verbose output (more -v's for more verbosity)\n"
                             "  -w [ --watch ]        Watch layout file for changes");
    for (auto const& line : lines)
        EXPECT_EQ(line.severity, 3);
}

TEST_F(ParseCommandLineTest, ParserErrorsAreThrown) {
    struct Case {
        std::initializer_list<char const*> words;
        char const* what;
    } const cases[] = {
        {{"--bogus"}, "unrecognised option '--bogus'"},
        {{"--layout"}, "the required argument for option '--layout' is missing"},
        {{"--server"}, "the required argument for option '--server' is missing"},
        {{"--debug=1"}, "option '--debug' does not take any arguments"},
        {{"--fake", "--fake"}, "option '--fake' cannot be specified more than once"},
        {{"--product", "a", "--product", "b"}, "option '--product' cannot be specified more than once"},
        {{"-x"}, "unrecognised option '-x'"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(*c.words.begin());
        // parseCommandLine does not catch parser errors, so every case must throw, and the
        // library's message is compared word for word.
        try {
            parse(c.words);
            ADD_FAILURE() << "no error";
        } catch (boost::program_options::error const& e) {
            EXPECT_EQ(std::string(e.what()), c.what);
        }
    }
    // Errors reach the caller only as exceptions; none is logged.
    EXPECT_EQ(log.text(), "");
}

} // namespace
