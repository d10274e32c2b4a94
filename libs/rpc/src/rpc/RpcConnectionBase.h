#pragma once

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
// Bodies declared longer than kMaxBodyLength close the link.
class RpcConnectionBase : public std::enable_shared_from_this<RpcConnectionBase> {
public:
    using ReplyCallback = std::function<void(std::exception_ptr, MsgPackObject const&)>;
    static constexpr uint64_t kMaxBodyLength = 64ull << 20;

    explicit RpcConnectionBase(boost::asio::io_context& io);
    RpcConnectionBase(RpcConnectionBase const&) = delete;
    RpcConnectionBase& operator=(RpcConnectionBase const&) = delete;
    virtual ~RpcConnectionBase();

    // Inside a coroutine: opens the socket and connects. Throws std::runtime_error
    // "<category>:<value>" when that fails.
    void asyncConnect(Await& await, boost::asio::ip::tcp::endpoint const& endpoint);

    // Registers `callback` under the message's id and queues the message. On a
    // closed connection the callback runs at once with RpcException
    // "Connection closed" (6) and nothing is sent. Any thread.
    void send(std::shared_ptr<RpcMessage const> message, ReplyCallback callback);

    // Queues a message without a reply callback. Any thread.
    void enqueue_(std::shared_ptr<RpcMessage const> const& message);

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

    // The peer's address; throws boost::system::system_error "remote_endpoint".
    boost::asio::ip::address remoteAddress() const;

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
    void closeSocket_();

    boost::asio::io_context& io_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    boost::asio::ip::tcp::socket socket_;
    boost::asio::streambuf input_;

    std::mutex writeMutex_;
    std::deque<std::shared_ptr<RpcMessage const>> outgoing_;
    bool writing_ = false;

    mutable std::mutex pendingMutex_;
    std::multimap<std::optional<int32_t>, ReplyCallback> pending_;
    bool closed_ = false;
};
