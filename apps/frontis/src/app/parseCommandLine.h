#pragma once

#include <app/CommandLineOptions.h>

// Reads argv[1..argc-1] into options with the program's option set. With
// --version it logs the banner, with --help argv[0], the banner and the option
// list (severity 3, before any threshold is set), and returns 1: the program
// ends with that status. Otherwise it sets the logger's threshold from the -v
// count (3, 4, or 5 from two on) and, with --debug, its elapsed-time prefix,
// and returns 0; call it before anything is logged. Words without a leading
// dash are ignored. Throws boost::program_options errors (std::logic_error)
// for an unknown or ambiguous option, a missing value, a value given to a
// switch and an option given twice (-v aside).
int parseCommandLine(CommandLineOptions& options, int argc, char** argv);
