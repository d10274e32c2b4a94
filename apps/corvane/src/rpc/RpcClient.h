#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/streambuf.hpp>

#include <base/RapidJsonExt.h>

// Client side of the local-socket protocol: one blocking request and its
// response. Create with std::make_shared<RpcClient>(RpcClient::UseCreate{}, ...).
// Single-threaded; the io_context is only for the socket and the deadline.
class RpcClient : public std::enable_shared_from_this<RpcClient> {
public:
    struct UseCreate {
        explicit UseCreate() = default;
    };

    static constexpr std::chrono::seconds kReceiveTimeout{3};

    // Connects at once. Throws system_error: ENAMETOOLONG (path over 107
    // bytes, before any socket is opened) or "connect: <why>".
    RpcClient(UseCreate, boost::asio::io_context& io, std::string socketPath);
    ~RpcClient();

    RpcClient(RpcClient const&) = delete;
    RpcClient& operator=(RpcClient const&) = delete;

    // Sends {"jsonrpc":"2.0","method":...,"params":...} ("params" only when
    // `params` is present) and returns the response's "result". Throws
    // JsonRpc::Exception for an error response (its code and message) or a
    // malformed one (-2600), and the frame and transport errors.
    RapidJsonExt::ValueRef send(std::string const& method, RapidJsonExt::ValueRef params);

    // Frames `text` unchanged and returns the response document, checked
    // only for its frame, JSON and "jsonrpc".
    std::shared_ptr<RapidJsonExt::Document> sendRaw(std::string const& text);

    // Deregisters and closes the socket, ignoring errors.
    void close();

private:
    void write_(std::string const& text);
    std::shared_ptr<RapidJsonExt::Document> waitForResponse_();
    void receiveBytes_(std::size_t count, boost::asio::streambuf& buffer);

    boost::asio::local::stream_protocol::socket socket_;
};

// Client mode: `command` is the method, then optional JSON params (further
// words ignored). Prints the result compactly on stdout and returns 0;
// returns 1 without words. Every failure is thrown.
int submitRpcCommand(std::string const& socketPath, std::vector<std::string> const& command);
