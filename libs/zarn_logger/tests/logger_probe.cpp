// Child process for the logger tests: the logger reads the environment and
// the timer switch once, so each set-up needs a fresh process.
// Usage: logger_probe <threshold> <showTimer 0|1> [<severity> <message>]...
#include <zarn/logger/logger>

#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    Logger::threshold_ = std::atoi(argv[1]);
    Logger::showTimer_ = std::atoi(argv[2]) != 0;
    for (int i = 3; i + 1 < argc; i += 2)
        BOOST_LOG_SEV(my_logger::get(), Logger::severity_level_type(std::atoi(argv[i]))) << argv[i + 1];
    std::clog.flush();
    return 0;
}
