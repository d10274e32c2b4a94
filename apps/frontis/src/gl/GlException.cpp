/*
 * Builds the exception text by appending the pending glGetError code in parentheses to the
 * message.
 */
#include <gl/GlException.h>

#include <gl/GlApi.h>

namespace {

std::string withGlError(std::string const& message) {
    unsigned error = glGetError();
    return message + " (" + std::to_string(error) + ")";
}

} // namespace

GlException::GlException(std::string const& message) : std::runtime_error(withGlError(message)) {}
