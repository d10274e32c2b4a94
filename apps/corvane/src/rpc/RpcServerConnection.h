#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>

#include <base/JsonRpc.h>
#include <base/RapidJsonExt.h>
#include <rpc/RpcFrame.h>

class RpcServer;

// One accepted connection: reads frames, validates and dispatches each
// request, writes each answer as one frame without ever blocking the event
// loop. Frames are handled one after another; while an answer waits for the
// peer to take it, nothing more is read or handled. The connection is closed
// when an answer makes no progress for the server's write timeout, when an
// incomplete frame has been held for its frame timeout, or by the server
// while it is quiet, to make way for a new connection. Lives exactly
// as long as a read or a write is pending or a frame is being handled.
// Event-loop thread only.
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

    // The answer to the request being handled (one per request); "id" is
    // written when `id` is present. It is sent once the request's handling
    // has ended. The text is valid UTF-8: a string (or name) that is not is
    // written with U+FFFD for each offending byte. Throw std::out_of_range
    // when it does not fit a frame (then nothing is kept).
    void sendResult(RapidJsonExt::ValueRef const& id, rapidjson::Value const& result);
    void sendError(RapidJsonExt::ValueRef const& id, JsonRpc::ErrorCode code, std::string message);

    boost::asio::local::stream_protocol::socket& socket() { return socket_; }

private:
    friend class RpcServer;
    using Clock = std::chrono::steady_clock;

    void beginReceive_();
    void onReceive_(boost::system::error_code const& error, std::size_t bytes);
    void proceed_();
    void handleFrames_();
    void onRequest_(std::shared_ptr<RapidJsonExt::Document> const& document);
    void sendResponse_(rapidjson::StringBuffer&& payload);
    void flush_();
    void writeRest_();
    void onWritten_(boost::system::error_code const& error, std::size_t bytes);
    void watch_(Clock::time_point deadline);
    void onDeadline_(boost::system::error_code const& error);
    void end_(char const* why);
    // Ends the connection without a word: its pending read or write is
    // cancelled, and with it goes the last reference.
    void close_();

    std::weak_ptr<RpcServer> server_;
    boost::asio::local::stream_protocol::socket socket_;
    boost::asio::streambuf input_;
    // When the incomplete frame at the front of the input began to arrive.
    Clock::time_point frameStarted_;

    // The answer in hand: header and payload, and how much the socket took.
    std::array<unsigned char, RpcFrame::kHeaderSize> outputHeader_{};
    rapidjson::StringBuffer output_;
    bool answerPending_ = false;
    bool writing_ = false;
    std::size_t outputSent_ = 0;
    Clock::time_point lastProgress_;

    // One timer for both time limits; it is armed only when a limit applies
    // and re-checks the state when it fires.
    boost::asio::steady_timer deadline_;
    bool deadlineArmed_ = false;
    Clock::time_point deadlineAt_;
    std::chrono::milliseconds writeTimeout_;
    std::chrono::milliseconds frameTimeout_;
};
