#pragma once

#include <cstdint>
#include <string>

// The front-panel program's settings from its command line (parseCommandLine).
// A plain record that main owns; an option not given leaves its field as it
// was, so main presets `layout`.
struct CommandLineOptions {
    bool debug = false;         // --debug: status line, elapsed-time log prefix, stack on a crash
    bool fake = false;          // --fake: generated preview inputs
    std::string layout;         // --layout NAME
    bool watch = false;         // --watch, -w: reload the layout file when it changes
    std::string product;        // --product NAME
    std::string rotarySerial;   // --rotary-serial PATH: the encoder board's serial device
    std::string server;         // --server ADDRESS of the control server
    std::int32_t verbosity = 0; // one per -v
};
