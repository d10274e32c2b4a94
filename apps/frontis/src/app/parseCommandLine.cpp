/*
 * Binds each option to a field of options and parses argv. It answers --version and --help before
 * it sets up the logger from -v and --debug.
 */
#include <app/parseCommandLine.h>

#include <app/AppVersion.h>
#include <app/MultiBoolSwitch.h>

#include <boost/program_options.hpp>
#include <zarn/logger/logger>

namespace po = boost::program_options;

int parseCommandLine(CommandLineOptions& options, int argc, char** argv) {
    // Help lines are 80 columns wide, with at least 40 of them for the descriptions.
    po::options_description description("Allowed options", 80, 40);
    // A leading comma (",v") gives a short name only; the MultiBoolSwitch made with new is owned
    // by the description from then on.
    description.add_options()                                                                            //
        ("debug", po::bool_switch(&options.debug), "debug mode")                                         //
        ("fake", po::bool_switch(&options.fake), "generate fake input data (for dev)")                   //
        ("help", "produces this help message")                                                           //
        ("layout", po::value<std::string>(&options.layout), "Layout file name")                          //
        ("product", po::value<std::string>(&options.product), "Product type")                            //
        ("rotary-serial", po::value<std::string>(&options.rotarySerial), "Rotary serial device")         //
        ("server", po::value<std::string>(&options.server), "RPC server IP address")                     //
        ("version", "Dump version and exit")                                                             //
        (",v", new MultiBoolSwitch(&options.verbosity), "verbose output (more -v's for more verbosity)") //
        ("watch,w", po::bool_switch(&options.watch), "Watch layout file for changes");

    po::variables_map values;
    // The -v counter goes up while the tokens are stored; the other bound fields are written by
    // notify.
    po::store(po::command_line_parser(argc, argv).options(description).run(), values);
    po::notify(values);

    // --version wins when both it and --help are given.
    if (values.count("version")) {
        BOOST_LOG_SEV(my_logger::get(), Logger::notice) << AppVersion{};
        return 1;
    }
    if (values.count("help")) {
        // argc can be 0, which leaves argv[0] null; an empty line is logged then.
        BOOST_LOG_SEV(my_logger::get(), Logger::notice) << (argc > 0 && argv[0] ? argv[0] : "");
        BOOST_LOG_SEV(my_logger::get(), Logger::notice) << "";
        BOOST_LOG_SEV(my_logger::get(), Logger::notice) << AppVersion{};
        BOOST_LOG_SEV(my_logger::get(), Logger::notice) << "";
        BOOST_LOG_SEV(my_logger::get(), Logger::notice) << description;
        return 1;
    }
    // Example: no -v keeps notice, -v gives verbose, and -vv or -vvv gives debug.
    Logger::threshold_ = options.verbosity <= 0   ? Logger::notice
                         : options.verbosity == 1 ? Logger::verbose
                                                  : Logger::debug;
    if (options.debug)
        Logger::showTimer_ = true;
    return 0;
}
