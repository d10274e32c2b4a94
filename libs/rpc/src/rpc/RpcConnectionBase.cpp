/*
 * Carries JSON-RPC-style msgpack messages over one TCP socket. Reads run in a loop on the strand:
 * bytes are appended to input_, then decodeFrames_ cuts out whole frames, unpacks them and routes
 * each through onMessage_ either to onMethod or to the callback stored in pending_ under the
 * reply's id. Writes go out one at a time: the first sender sets writing_ and writes, later ones
 * wait in outgoing_, and onWritten_ starts the next. pendingMutex_ guards pending_ and closed_,
 * writeMutex_ guards the write queue and its flags, and strand-only state needs no lock. close()
 * empties both, fails the callbacks and posts the socket's close to the strand.
 */
#include <rpc/RpcConnectionBase.h>

#include <algorithm>
#include <array>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <zarn/logger/logger>

#include <rpc/FrameHeader.h>
#include <rpc/RpcException.h>

namespace {

// Each read asks for 512 more bytes; a larger frame is assembled over several reads.
constexpr std::size_t kReadSize = 512;

std::exception_ptr connectionClosed() {
    return std::make_exception_ptr(RpcException("Connection closed", RpcException::kConnectionClosed));
}

std::string errorText(boost::system::error_code const& ec) {
    return std::string(ec.category().name()) + ":" + std::to_string(ec.value());
}

// "id": absent or nil is none; only integers in the signed 32-bit range count.
std::optional<int32_t> idOf(std::optional<MsgPackObject> const& id) {
    // For example, 5 gives 5 and -1 gives -1, while 2^31 or a string throws type_error, which
    // onMessage_ lets through to decodeFrames_ to be logged.
    if (!id || id->object.type == msgpack::type::NIL)
        return std::nullopt;
    msgpack::object const& o = id->object;
    if (o.type == msgpack::type::POSITIVE_INTEGER &&
        o.via.u64 <= uint64_t(std::numeric_limits<int32_t>::max()))
        return static_cast<int32_t>(o.via.u64);
    if (o.type == msgpack::type::NEGATIVE_INTEGER && o.via.i64 >= std::numeric_limits<int32_t>::min())
        return static_cast<int32_t>(o.via.i64);
    throw msgpack::type_error();
}

} // namespace

RpcConnectionBase::RpcConnectionBase(boost::asio::io_context& io)
    : io_(io), strand_(io.get_executor()), socket_(io), writeWatch_(io) {
    // Reserves room only; nothing is committed, so input_.size() stays 0.
    input_.prepare(128);
}

RpcConnectionBase::~RpcConnectionBase() {
    // No operation is pending any more (each holds the connection), so the
    // socket can be closed right here.
    close();
    // In the destructor weak_from_this() has expired, so close() posts nothing, and the socket is
    // closed here directly.
    closeSocket_();
}

std::ostream& RpcConnectionBase::logPrefix(std::ostream& out) const {
    return out << "[RPC] ";
}

std::string RpcConnectionBase::prefix_() const {
    std::ostringstream s;
    logPrefix(s);
    return s.str();
}

bool RpcConnectionBase::isClosed() const {
    // closed_ is written under this mutex from any thread, so reading it needs the lock too.
    std::lock_guard<std::mutex> lock(pendingMutex_);
    return closed_;
}

boost::asio::ip::address RpcConnectionBase::remoteAddress(Await& await) {
    auto self = shared_from_this();
    return await.wait<boost::asio::ip::address>([&](Await::Invoke<boost::asio::ip::address>& done) {
        // The socket is touched only on the strand; self keeps the connection alive until the
        // handler has run.
        boost::asio::dispatch(strand_, [self, done]() {
            boost::system::error_code ec;
            auto const endpoint = self->socket_.remote_endpoint(ec);
            if (ec)
                done.setException(
                    std::make_exception_ptr(boost::system::system_error(ec, "remote_endpoint")));
            else
                done.setValue(endpoint.address());
        });
    });
}

void RpcConnectionBase::asyncConnect(Await& await, boost::asio::ip::tcp::endpoint const& endpoint) {
    auto self = shared_from_this();
    await.wait<void>([&](Await::Invoke<void>& done) {
        boost::asio::dispatch(strand_, [self, endpoint, done]() {
            boost::system::error_code ec;
            // A socket that is already open is reused; an open error is reported in the same
            // "<category>:<value>" form as a connect error.
            if (!self->socket_.is_open())
                self->socket_.open(endpoint.protocol(), ec);
            if (ec) {
                done.setException(std::make_exception_ptr(std::runtime_error(errorText(ec))));
                return;
            }
            self->socket_.async_connect(
                endpoint,
                boost::asio::bind_executor(self->strand_, [self, done](boost::system::error_code const& ec) {
                    if (ec)
                        done.setException(std::make_exception_ptr(std::runtime_error(errorText(ec))));
                    else
                        done.setValue();
                }));
        });
    });
}

void RpcConnectionBase::beginRead_() {
    auto self = shared_from_this();
    boost::asio::dispatch(strand_, [self]() { self->startRead_(); });
}

void RpcConnectionBase::startRead_() {
    // Ends the read loop once the link is closed; each pending read holds self.
    if (isClosed() || !socket_.is_open())
        return;
    auto self = shared_from_this();
    socket_.async_read_some(
        input_.prepare(kReadSize),
        boost::asio::bind_executor(
            strand_, [self](boost::system::error_code const& ec, std::size_t n) { self->onRead_(ec, n); }));
}

void RpcConnectionBase::onRead_(boost::system::error_code const& ec, std::size_t bytes) {
    // This includes the server closing the link and the aborted read left behind by closeSocket_;
    // close() is idempotent.
    if (ec) {
        BOOST_LOG_SEV(my_logger::get(), Logger::error)
            << prefix_() << "Read error (" << ec.category().name() << ":" << ec.value() << ")";
        close();
        return;
    }
    try {
        // Commit before decoding so the new bytes join any partial frame left from earlier reads;
        // the next read is started only after decoding.
        input_.commit(bytes);
        decodeFrames_();
        startRead_();
    } catch (std::exception const& e) {
        BOOST_LOG_SEV(my_logger::get(), Logger::error) << prefix_() << "Exception (" << e.what() << ")";
        close();
    }
}

void RpcConnectionBase::decodeFrames_() {
    while (!isClosed()) {
        auto const* cursor = static_cast<uint8_t const*>(input_.data().data());
        std::size_t available = input_.size();
        uint8_t start = 0;
        // Only the local cursor moves; input_ is untouched until consume below.
        uint64_t const length = readFrameHeader(cursor, available, &start);
        if (length == kFrameNeedMoreBytes)
            return;
        // Checked before waiting for the body, so a huge declared length closes the link instead
        // of being buffered.
        if (length > kMaxBodyLength)
            throw std::runtime_error("Frame body of " + std::to_string(length) +
                                     " bytes is over the limit of " + std::to_string(kMaxBodyLength));
        if (available < length)
            return;
        // The bytes readFrameHeader took: for a length of 300, 1 + 2 = 3.
        std::size_t const headerSize = input_.size() - available;

        uint8_t const* body = cursor;
        std::size_t bodySize = static_cast<std::size_t>(length);
        bool const encrypted = start == kFrameEncrypted;
        // The base decrypt throws, so an encrypted frame closes the link unless a subclass
        // overrides it.
        if (encrypted)
            std::tie(body, bodySize) = decrypt(body, bodySize);
        MsgPackObject message = MsgPackObject::unpack(reinterpret_cast<char const*>(body), bodySize);
        // A failure while handling one message is logged at verbose, and the loop goes on with the
        // next frame.
        try {
            onMessage_(message, encrypted);
        } catch (std::exception const& e) {
            BOOST_LOG_SEV(my_logger::get(), Logger::verbose) << prefix_() << e.what();
        }
        // Consumed only after the body has been unpacked and handled, because body points into
        // input_'s readable bytes for a plain frame.
        input_.consume(headerSize + static_cast<std::size_t>(length));
    }
}

std::pair<uint8_t const*, std::size_t> RpcConnectionBase::decrypt(uint8_t const*, std::size_t) {
    throw std::runtime_error("Received encrypted frame, but unable to decrypt");
}

void RpcConnectionBase::onMessage_(MsgPackObject const& message, bool encrypted) {
    if (message.stringAt("jsonrpc") != "2.0")
        throw std::runtime_error("jsonrpc version mismatch");
    // The id is parsed before the method is checked, so a bad id rejects requests as well as
    // replies.
    std::optional<int32_t> const id = idOf(message.find("id"));
    // A message with "method" is a request or notification even if it also has "result" or
    // "error".
    if (auto method = message.find("method")) {
        onMethod(id, MsgPackObject::stringOf(method->object), message.find("params"), encrypted);
        return;
    }
    auto error = message.find("error");
    auto result = message.find("result");
    if (!error && !result)
        throw std::runtime_error("Unhandled jsonrpc message");

    ReplyCallback callback;
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        // Equal ids keep the order they were added in: the first is the oldest.
        auto it = pending_.lower_bound(id);
        // A reply whose id matches no pending request is dropped without a log; a reply with no id
        // matches only a callback stored under an empty key.
        if (it == pending_.end() || it->first != id)
            return;
        // Moved out and erased under the lock, and called after the lock is released, so a
        // callback can call send() or close() without locking pendingMutex_ a second time.
        callback = std::move(it->second);
        pending_.erase(it);
    }
    if (error) {
        std::string text;
        bool malformed = false;
        try {
            // Throws when "error" is not a map, has no "message", or that value is not str or bin.
            text = error->stringAt("message");
        } catch (std::exception const& e) {
            // The request still ends, so whoever waits for it goes on.
            text = std::string("Malformed error reply (") + e.what() + ")";
            malformed = true;
        }
        callback(std::make_exception_ptr(std::runtime_error(text)), MsgPackObject{});
        // Thrown after the callback has run, so decodeFrames_ logs the malformed reply.
        if (malformed)
            throw std::runtime_error(text);
        return;
    }
    callback(nullptr, *result);
}

void RpcConnectionBase::send(std::shared_ptr<RpcMessage const> message, ReplyCallback callback) {
    bool stalled = false;
    {
        std::unique_lock<std::mutex> lock(pendingMutex_);
        // With 1000 callbacks waiting, the 1001st send closes the link; all 1001 callbacks then
        // fail with "Connection closed".
        if (!closed_ && pending_.size() >= kMaxPendingReplies) {
            // Closed here already, so that no other sender logs this again.
            closed_ = true;
            stalled = true;
        }
        if (closed_) {
            lock.unlock();
            if (stalled) {
                BOOST_LOG_SEV(my_logger::get(), Logger::error)
                    << prefix_() << "No reply to " << kMaxPendingReplies << " requests, closing the link";
                close();
            }
            callback(connectionClosed(), MsgPackObject{});
            return;
        }
        // Registered before the message is queued, so even a reply that comes at once finds its
        // callback.
        pending_.emplace(message->id, std::move(callback));
    }
    enqueue_(message);
}

void RpcConnectionBase::enqueue_(std::shared_ptr<RpcMessage const> const& message) {
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        // writing_ means a write is in flight or about to start; the message waits and onWritten_
        // sends it later.
        if (writing_) {
            outgoing_.push_back(Queued{message});
            return;
        }
        writing_ = true;
    }
    writeMessage_(message);
}

// The three cases: with no write going on, the message is written now; if a latestOnly message
// waits, it is replaced in place and keeps its queue position; otherwise it is appended, flagged
// latestOnly. Example: A goes out while B waits as latestOnly; C, and after it D, each take B's
// slot, so only D goes out after A.
void RpcConnectionBase::enqueueLatest_(std::shared_ptr<RpcMessage const> const& message) {
    bool writeNow = false;
    bool firstReplacement = false;
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        auto waiting = outgoing_.end();
        // latestQueued_ spares the scan when no latestOnly message waits.
        if (latestQueued_)
            waiting = std::find_if(outgoing_.begin(), outgoing_.end(),
                                   [](Queued const& q) { return q.latestOnly; });
        if (!writing_) {
            writing_ = writeNow = true;
        } else if (waiting != outgoing_.end()) {
            waiting->message = message;
            firstReplacement = !latestReplaced_;
            // Never reset, so the notice below is logged once for the connection's life.
            latestReplaced_ = true;
        } else {
            outgoing_.push_back(Queued{message, true});
            latestQueued_ = true;
        }
    }
    // Logged after the lock is released.
    if (firstReplacement)
        BOOST_LOG_SEV(my_logger::get(), Logger::notice)
            << prefix_() << "Server takes in less than the previews sent; an unsent one was replaced";
    if (writeNow)
        writeMessage_(message);
}

void RpcConnectionBase::writeMessage_(std::shared_ptr<RpcMessage const> const& message) {
    auto self = shared_from_this();
    boost::asio::dispatch(strand_, [self, message]() {
        // Header, head and params go out as three buffers without being joined; the completion
        // handler captures message so all three stay alive until the write ends.
        std::vector<uint8_t> const& header = message->header();
        std::array<boost::asio::const_buffer, 3> const buffers{boost::asio::buffer(header),
                                                               message->headBytes(), message->paramsBytes()};
        // Set before the watch is armed so that the stall limit counts from the start of this
        // write.
        self->writeInFlight_ = true;
        self->writeProgress_ = std::chrono::steady_clock::now();
        self->watchWrite_();
        // The completion condition runs on the strand after every piece the
        // socket took: each one is progress.
        auto const progress = [self](boost::system::error_code const& ec, std::size_t n) -> std::size_t {
            if (!ec)
                self->writeProgress_ = std::chrono::steady_clock::now();
            return boost::asio::transfer_all()(ec, n);
        };
        boost::asio::async_write(self->socket_, buffers, progress,
                                 boost::asio::bind_executor(
                                     self->strand_, [self, message](boost::system::error_code const& ec,
                                                                    std::size_t) { self->onWritten_(ec); }));
    });
}

void RpcConnectionBase::watchWrite_() {
    if (watching_)
        return;
    watching_ = true;
    // Example: a write starts at t=0 and moves bytes at t=3. The timer fires at t=5, sees that now
    // is before 3+5=8 and re-arms for t=8; if nothing has moved by then, the link is closed.
    writeWatch_.expires_at(writeProgress_ + kWriteStallLimit);
    // Weak: the watch must not keep a connection alive that nothing else holds.
    std::weak_ptr<RpcConnectionBase> weak = shared_from_this();
    writeWatch_.async_wait(boost::asio::bind_executor(strand_, [weak](boost::system::error_code const& ec) {
        if (auto self = weak.lock())
            self->onWriteWatch_(ec);
    }));
}

void RpcConnectionBase::onWriteWatch_(boost::system::error_code const& ec) {
    watching_ = false;
    // A cancel from closeSocket_ arrives as ec. With no write in flight, watching stops until the
    // next writeMessage_ arms it again.
    if (ec || !writeInFlight_ || isClosed())
        return;
    if (std::chrono::steady_clock::now() < writeProgress_ + kWriteStallLimit) {
        watchWrite_();
        return;
    }
    BOOST_LOG_SEV(my_logger::get(), Logger::error)
        << prefix_() << "Write made no progress for " << kWriteStallLimit.count() << " s, closing the link";
    close();
}

void RpcConnectionBase::onWritten_(boost::system::error_code const& ec) {
    writeInFlight_ = false;
    if (ec) {
        BOOST_LOG_SEV(my_logger::get(), Logger::error)
            << prefix_() << "Write error (" << ec.category().name() << ":" << ec.value() << ")";
        close(); // writing_ stays set: nothing more goes out on this link
        return;
    }
    std::shared_ptr<RpcMessage const> next;
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        if (outgoing_.empty()) {
            // Cleared only when the queue is empty, under the same lock enqueue_ checks, so no
            // message is left waiting without a writer.
            writing_ = false;
            return;
        }
        next = std::move(outgoing_.front().message);
        if (outgoing_.front().latestOnly)
            latestQueued_ = false;
        outgoing_.pop_front();
    }
    writeMessage_(next);
}

void RpcConnectionBase::close() {
    decltype(pending_) failed;
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        // Swapping and setting closed_ under one lock means no send can register a callback after
        // the swap and be missed.
        failed.swap(pending_);
        closed_ = true;
    }
    decltype(outgoing_) dropped;
    {
        std::lock_guard<std::mutex> lock(writeMutex_);
        dropped.swap(outgoing_);
        // writing_ is left as it is.
        latestQueued_ = false;
    }
    // The socket belongs to the strand; from the destructor there is no owner left.
    if (auto self = weak_from_this().lock())
        boost::asio::post(strand_, [self]() { self->closeSocket_(); });
    // Callbacks run with no lock held; a second close() finds pending_ empty.
    for (auto& entry : failed)
        entry.second(connectionClosed(), MsgPackObject{});
}

void RpcConnectionBase::closeSocket_() {
    // The watch handler then gets an error and stops.
    writeWatch_.cancel();
    if (socket_.is_open()) {
        boost::system::error_code ignored;
        socket_.close(ignored);
    }
    // Drops any partial frame so a later read cannot join old bytes to new ones.
    input_.consume(input_.size());
}

MsgPackObject RpcConnectionBase::asyncSendMessageExpectReply(Await& await,
                                                             std::shared_ptr<RpcMessage const> message) {
    return await.wait<MsgPackObject>([&](Await::Invoke<MsgPackObject>& reply) {
        // The callback carries an error reply or "Connection closed" into the await as an
        // exception, and a result as its value.
        send(std::move(message), [reply](std::exception_ptr error, MsgPackObject const& result) {
            if (error)
                reply.setException(error);
            else
                reply.setValue(result);
        });
    });
}
