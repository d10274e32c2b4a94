/*
 * Parses the command line with Boost.Program_options into the daemon flag, socket path, upgrade
 * key and positional command words, and applies the logging options to Logger. Returns 1 when
 * usage is printed and 0 otherwise.
 */
#include <core/CommandLine.h>

#include <iostream>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/positional_options.hpp>
#include <boost/program_options/value_semantic.hpp>
#include <boost/program_options/variables_map.hpp>

#include <base/Logger.h>
#include <core/CorvaneVersion.h>
#include <core/OptionsCounterValue.h>

namespace po = boost::program_options;

namespace {

void printUsage(char const* program, po::options_description const& allowed) {
    std::cout << "Usage: " << program << " [options] <command>\n\n" << allowed;
}

} // namespace

std::int32_t CommandLine::parse(int argc, char const** argv) {
    std::int32_t verbosity = 0;
    po::options_description allowed("Allowed options");
    // `daemon` stores its implied value without a token, so giving it twice
    // is fine; a plain switch would reject the repetition.
    // clang-format off
    allowed.add_options()
        ("help", "produce help message")
        ("version,V", "print version string")
        ("verbose,v", counterValue(verbosity), "increase logging verbosity (more v = more spew)")
        ("debug", "output more stuff")
        ("daemon,d", po::value<bool>(&daemon)->implicit_value(true)->zero_tokens(), "run as a server/daemon")
        ("socket", po::value<std::string>(&socket)->default_value(kDefaultSocket), "socket path")
        ("upgrade-key", po::value<std::string>(&upgradeKey)->value_name("FILE"),
         "public key (PEM) for upgrade packages; default: built in");
    // clang-format on

    po::options_description hidden("Hidden options");
    hidden.add_options()("command", po::value<std::vector<std::string>>(&command), "command");

    po::positional_options_description positional;
    // -1 sends every positional token to "command", in order.
    positional.add("command", -1);

    po::options_description all;
    all.add(allowed).add(hidden);

    po::variables_map options;
    // store throws a program_options error for an unknown option or a bad value; notify then
    // writes the stored values into the bound members.
    po::store(po::command_line_parser(argc, argv).options(all).positional(positional).run(), options);
    po::notify(options);

    // argv[0] may be missing or null, in which case the usage line names the program corvane.
    char const* const program = argc > 0 && argv[0] ? argv[0] : "corvane";
    if (options.count("help")) {
        printUsage(program, allowed);
        return 1;
    }
    if (options.count("version")) {
        // The other options still choose the mode, but nothing else of them applies.
        std::cout << kCorvaneVersion << "\n";
        return 0;
    }
    if (options.count("debug"))
        Logger::addUptime();
    // Any number of -v raises the level straight to Silly; only a level already at Silly or beyond
    // is left alone.
    if (options.count("verbose") && Logger::level_ < Logger::Silly)
        Logger::level_ = Logger::Silly;
    // Daemon mode takes no command words, and a missing command only matters outside it.
    if (daemon) {
        if (options.count("command")) {
            std::cerr << "Unexpected command specified with daemon mode (-d)\n";
            printUsage(program, allowed);
            return 1;
        }
        return 0;
    }
    if (!options.count("command")) {
        printUsage(program, allowed);
        return 1;
    }
    return 0;
}
