#pragma once

#include <stdexcept>
#include <string>

// A server-link failure with a code; "Connection closed" (code 6) is what every
// request still waiting for its reply gets when the link goes away.
class RpcException : public std::runtime_error {
public:
    static constexpr int kConnectionClosed = 6;

    RpcException(std::string const& message, int c) : std::runtime_error(message), code(c) {}

    int code;
};
