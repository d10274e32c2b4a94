#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/streambuf.hpp>

#include <rpc/Await.h>
#include <rpc/MsgPackObject.h>
#include <rpc/RpcMessage.h>

// Transport of the server link: one TCP socket that reads frames, routes each
// decoded message to onMethod (requests and notifications from the server) or
// to the reply callback of the request it answers (matched by id, oldest
// first), and writes queued messages one at a time.
//
// Always owned by a std::shared_ptr; every pending read or write holds one.
// All socket work runs on the connection's own strand of the event loop, so
// send() and close() may be called from any thread. Reply callbacks and
// onMethod run on the loop, never with a lock of the connection held.
//
// A server that misbehaves cannot make the connection grow without bound: a
// body declared longer than kMaxBodyLength, nested deeper than
// MsgPackObject::kMaxDepth or of more than MsgPackObject::kMaxElements
// elements closes the link; so does a write that makes no
// progress for kWriteStallLimit (the server stopped reading) and a request
// sent while kMaxPendingReplies others wait for their reply (it stopped
// answering). Each is logged once.
class RpcConnectionBase : public std::enable_shared_from_this<RpcConnectionBase> {
public:
    using ReplyCallback = std::function<void(std::exception_ptr, MsgPackObject const&)>;
    static constexpr uint64_t kMaxBodyLength = 64ull << 20;
    static constexpr std::size_t kMaxPendingReplies = 1000;
    static constexpr std::chrono::seconds kWriteStallLimit{5};

    explicit RpcConnectionBase(boost::asio::io_context& io);
    RpcConnectionBase(RpcConnectionBase const&) = delete;
    RpcConnectionBase& operator=(RpcConnectionBase const&) = delete;
    virtual ~RpcConnectionBase();

    // Inside a coroutine: opens the socket and connects. Throws std::runtime_error
    // "<category>:<value>" when that fails.
    void asyncConnect(Await& await, boost::asio::ip::tcp::endpoint const& endpoint);

    // Registers `callback` under the message's id and queues the message. On a
    // closed connection the callback runs at once with RpcException
    // "Connection closed" (6) and nothing is sent; so it does, after the link
    // is closed as stalled, when kMaxPendingReplies callbacks wait already.
    // Any thread.
    void send(std::shared_ptr<RpcMessage const> message, ReplyCallback callback);

    // Queues a message without a reply callback. Any thread.
    void enqueue_(std::shared_ptr<RpcMessage const> const& message);

    // Queues a message of which only the latest counts (a snapshot): it takes
    // the place of the one an earlier call queued while that one still waits
    // unsent, so at most one such message waits. Any thread.
    void enqueueLatest_(std::shared_ptr<RpcMessage const> const& message);

    // Inside a coroutine: sends and waits for the reply's "result". Throws the
    // error reply as std::runtime_error, or RpcException "Connection closed".
    MsgPackObject asyncSendMessageExpectReply(Await& await, std::shared_ptr<RpcMessage const> message);

    // Ends the link: fails every pending request with "Connection closed", drops
    // the queued messages and closes the socket. Any thread; idempotent.
    virtual void close();

    virtual std::ostream& logPrefix(std::ostream& out) const;

    // Starts reading frames (after the connect). Throws std::bad_weak_ptr when
    // no std::shared_ptr owns the connection.
    void beginRead_();

    // Inside a coroutine: the peer's address, read on the connection's strand.
    // Throws boost::system::system_error "remote_endpoint".
    boost::asio::ip::address remoteAddress(Await& await);

    bool isClosed() const;

protected:
    // Plain body of an encrypted frame; this link cannot decrypt, so it throws.
    virtual std::pair<uint8_t const*, std::size_t> decrypt(uint8_t const* data, std::size_t size);
    virtual void writeMessage_(std::shared_ptr<RpcMessage const> const& message);
    virtual void onMessage_(MsgPackObject const& message, bool encrypted);
    virtual void onMethod(std::optional<int32_t> id, std::string const& method,
                          std::optional<MsgPackObject> const& params, bool encrypted) = 0;

    // "[RPC] " and the like, for log lines.
    std::string prefix_() const;

private:
    void startRead_();
    void onRead_(boost::system::error_code const& ec, std::size_t bytes);
    void decodeFrames_();
    void onWritten_(boost::system::error_code const& ec);
    // The watch over the write in flight (strand only).
    void watchWrite_();
    void onWriteWatch_(boost::system::error_code const& ec);
    void closeSocket_();

    struct Queued {
        std::shared_ptr<RpcMessage const> message;
        bool latestOnly = false; // queued by enqueueLatest_
    };

    boost::asio::io_context& io_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::streambuf input_;

    // Strand only: the write in flight and when it last moved bytes.
    boost::asio::steady_timer writeWatch_;
    bool watching_ = false;
    bool writeInFlight_ = false;
    std::chrono::steady_clock::time_point writeProgress_;

    std::mutex writeMutex_;
    std::deque<Queued> outgoing_;
    bool writing_ = false;
    bool latestQueued_ = false;   // outgoing_ holds a latestOnly message
    bool latestReplaced_ = false; // one was replaced (logged once)

    mutable std::mutex pendingMutex_;
    std::multimap<std::optional<int32_t>, ReplyCallback> pending_;
    bool closed_ = false;
};
