#pragma once

#include <termios.h>

#include <optional>

// The development keyboard: a terminal on the descriptor is put in
// non-canonical, no-echo mode (keys arrive one by one, unseen) for the life of
// the object, and then gets the settings it had back. A descriptor that is no
// terminal (a pipe, a file, /dev/null) is neither read nor changed. Main
// thread; never throws.
class TerminalMode {
public:
    explicit TerminalMode(int fd);
    ~TerminalMode();
    TerminalMode(TerminalMode const&) = delete;
    TerminalMode& operator=(TerminalMode const&) = delete;

    // The descriptor is a terminal whose settings will be restored.
    bool active() const { return saved_.has_value(); }

private:
    int fd_;
    std::optional<termios> saved_;
};
