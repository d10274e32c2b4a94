#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/streambuf.hpp>

#include "JsonRpc.h"
#include "RapidJsonExt.h"

class RpcServer;

// One accepted connection: reads frames, validates and dispatches each
// request, writes each answer as one frame (synchronously). Lives exactly as
// long as a read is pending or a frame is being handled. Event-loop thread only.
class RpcServerConnection : public std::enable_shared_from_this<RpcServerConnection> {
    struct UseCreate {
        explicit UseCreate() = default;
    };

public:
    // `onDestroy` is called with the connection's address just before it is
    // deleted (also when making the shared pointer fails).
    static std::shared_ptr<RpcServerConnection> create(std::shared_ptr<RpcServer> const& server,
                                                       std::function<void(void*)>&& onDestroy);

    RpcServerConnection(UseCreate, std::shared_ptr<RpcServer> const& server);
    ~RpcServerConnection();

    RpcServerConnection(RpcServerConnection const&) = delete;
    RpcServerConnection& operator=(RpcServerConnection const&) = delete;

    // Write one response; "id" is written when `id` is present. Throw
    // std::out_of_range when it does not fit a frame, system_error "send".
    void sendResult(RapidJsonExt::ValueRef const& id, rapidjson::Value const& result);
    void sendError(RapidJsonExt::ValueRef const& id, JsonRpc::ErrorCode code, std::string message);

    boost::asio::local::stream_protocol::socket& socket() { return socket_; }

private:
    friend class RpcServer;

    void beginReceive_();
    void onReceive_(boost::system::error_code const& error, std::size_t bytes);
    void handleFrames_();
    void onRequest_(std::shared_ptr<RapidJsonExt::Document> const& document);
    void sendResponse_(char const* payload, std::size_t length);

    std::weak_ptr<RpcServer> server_;
    boost::asio::local::stream_protocol::socket socket_;
    boost::asio::streambuf input_;
    std::chrono::milliseconds writeTimeout_;
    // Set once a write failed: the stream may hold part of a frame.
    bool writeFailed_ = false;
};
