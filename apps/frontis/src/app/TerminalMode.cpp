/*
 * Saves the terminal's settings, clears ICANON and ECHO in a copy, and writes the saved settings
 * back when destroyed.
 */
#include <app/TerminalMode.h>

TerminalMode::TerminalMode(int fd) : fd_(fd) {
    termios settings{};
    if (::tcgetattr(fd_, &settings) != 0)
        return;
    saved_ = settings;
    settings.c_lflag &= ~tcflag_t(ICANON | ECHO);
    ::tcsetattr(fd_, TCSANOW, &settings);
}

TerminalMode::~TerminalMode() {
    if (saved_)
        ::tcsetattr(fd_, TCSANOW, &*saved_);
}
