#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace JsonRpc {

// JSON-RPC 2.0 error codes, plus -2600 which only the client raises for a
// malformed response. Any other int32 value may travel too: a handler may
// choose its own code and the daemon writes it unchanged.
enum class ErrorCode : std::int32_t {
    ParseError = -32700,
    InvalidRequest = -32600,
    MethodNotFound = -32601,
    InvalidParams = -32602,
    InternalError = -32603,
    InvalidResponse = -2600,
};

// Carries an error code out of a method handler, the request validation or
// the client's response checks. what() is the message that is sent/shown.
class Exception : public std::runtime_error {
public:
    Exception(ErrorCode code, std::string const& message) : std::runtime_error(message), code_(code) {}

    ErrorCode code() const noexcept { return code_; }

private:
    ErrorCode code_;
};

} // namespace JsonRpc
