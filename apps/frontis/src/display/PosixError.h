#pragma once

#include <stdexcept>
#include <string>

// A failed system or libdrm call: the text is the message, ": " and the
// system's text for the error number ("drmModeSetCrtc: Device or resource
// busy"); the number itself in decimal when the system has no text for it.
class PosixError : public std::runtime_error {
public:
    PosixError(std::string const& message, int error);

    int error() const { return error_; }

private:
    int error_;
};
