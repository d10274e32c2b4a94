#pragma once

#include <gl/GlApi.h>

#include <string>
#include <vector>

// The failure text of a shader or program: the base text, plus ":\n" and the
// info log when GL reports one longer than its terminating NUL.
template <typename GetIv, typename GetLog>
std::string withInfoLog(std::string message, GLuint object, GetIv getIv, GetLog getLog) {
    GLint length = 0;
    getIv(object, GL_INFO_LOG_LENGTH, &length);
    if (length > 1) {
        std::vector<GLchar> log(static_cast<std::size_t>(length));
        GLsizei written = 0;
        getLog(object, length, &written, log.data());
        message += ":\n";
        message.append(log.data(), static_cast<std::size_t>(written));
    }
    return message;
}
