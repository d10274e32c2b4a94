#pragma once

#include <stdexcept>
#include <string>

// Failure of a GL set-up call. The text is the message followed by the GL error
// that was pending when the exception was made: "Failed to glCreateShader (1282)".
// Constructing it calls glGetError(), which clears that error flag; GL thread only.
class GlException : public std::runtime_error {
public:
    explicit GlException(std::string const& message);
};
