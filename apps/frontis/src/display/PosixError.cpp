#include <display/PosixError.h>

#include <cstring>

namespace {

// The GNU strerror_r may return a static text instead of filling the buffer;
// the XSI one returns a status. Both forms are handled here.
[[maybe_unused]] char const* errorText(int status, char const* buffer) {
    return status == 0 ? buffer : nullptr;
}
[[maybe_unused]] char const* errorText(char const* text, char const*) {
    return text;
}

std::string describe(int error) {
    char buffer[256] = "";
    char const* text = errorText(strerror_r(error, buffer, sizeof buffer), buffer);
    if (text == nullptr || *text == '\0')
        return std::to_string(error);
    return text;
}

} // namespace

PosixError::PosixError(std::string const& message, int error)
    : std::runtime_error(message + ": " + describe(error)), error_(error) {}
