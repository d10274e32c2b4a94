/*
 * Serves one accepted local-socket connection of an RpcServer: it reads frames, hands each request
 * to the server's method table and writes back one framed JSON-RPC answer at a time. Reads feed
 * input_, and proceed_ runs handleFrames_. handleFrames_ parses each complete frame, has
 * onRequest_ queue an answer through sendResult or sendError, and lets flush_ try to send it at
 * once. An answer that does not fit sets writing_, which holds back reading and frame handling
 * until onWritten_ has sent the rest. One deadline timer covers both a stalled answer and an
 * incomplete frame; the custom deleter tells the server when the connection is gone.
 */
#include <rpc/RpcServerConnection.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <boost/asio/error.hpp>

#include <base/LogEscape.h>
#include <base/Logger.h>
#include <rpc/RpcServer.h>

namespace {

// A frame larger than this spans several reads, and its clock starts at the first of them.
constexpr std::size_t kReadSize = 1024;

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Answers are written as valid UTF-8 whatever their values hold: an
// exception's text may carry bytes from a package or the system.
void beginResponse(Writer& writer, RapidJsonExt::ValueRef const& id) {
    writer.StartObject();
    writer.Key("jsonrpc", 7);
    writer.String("2.0", 3);
    // A request without "id", or a frame that failed before its id was read, is answered without
    // one.
    if (id.present()) {
        writer.Key("id", 2);
        RapidJsonExt::writeValueAsUtf8(writer, id.value());
    }
}

// Consumes a frame's payload however its handling ends.
class ConsumeOnExit {
public:
    // Without this guard, a throw from parsing or handling would leave the payload in input_, and
    // the next loop would read its bytes as a header.
    ConsumeOnExit(boost::asio::streambuf& buffer, std::size_t length) : buffer_(buffer), length_(length) {}
    ~ConsumeOnExit() { buffer_.consume(length_); }
    ConsumeOnExit(ConsumeOnExit const&) = delete;
    ConsumeOnExit& operator=(ConsumeOnExit const&) = delete;

private:
    boost::asio::streambuf& buffer_;
    std::size_t length_;
};

struct Deleter {
    std::function<void(void*)> onDestroy;
    // The server's callback runs before delete, so the map entry keyed by this address goes away
    // before the address can be reused for a new connection.
    void operator()(RpcServerConnection* connection) const {
        if (onDestroy)
            onDestroy(connection);
        delete connection;
    }
};

bool isVersion2(rapidjson::Value const& value) {
    return value.IsString() && value.GetStringLength() == 3 && std::memcmp(value.GetString(), "2.0", 3) == 0;
}

// What is left of header and payload after `sent` bytes: one gather write.
std::array<boost::asio::const_buffer, 2>
remaining(std::array<unsigned char, RpcFrame::kHeaderSize> const& header,
          rapidjson::StringBuffer const& payload, std::size_t sent) {
    // For example, with a 4-byte header, sent = 6 gives an empty header part and the payload from
    // offset 2; sent = 1 gives the header from offset 1 and the whole payload.
    std::size_t const inHeader = std::min(sent, header.size());
    std::size_t const inPayload = sent - inHeader;
    return {boost::asio::buffer(header.data() + inHeader, header.size() - inHeader),
            boost::asio::buffer(payload.GetString() + inPayload, payload.GetSize() - inPayload)};
}

} // namespace

std::shared_ptr<RpcServerConnection> RpcServerConnection::create(std::shared_ptr<RpcServer> const& server,
                                                                 std::function<void(void*)>&& onDestroy) {
    // If the control block cannot be made, shared_ptr calls the deleter.
    return std::shared_ptr<RpcServerConnection>(new RpcServerConnection(UseCreate{}, server),
                                                Deleter{std::move(onDestroy)});
}

// The timeouts are copied at creation, so later changes on the server do not reach connections
// that already exist.
RpcServerConnection::RpcServerConnection(UseCreate, std::shared_ptr<RpcServer> const& server)
    : server_(server), socket_(server->acceptor().get_executor()),
      deadline_(server->acceptor().get_executor()), writeTimeout_(server->writeTimeout()),
      frameTimeout_(server->frameTimeout()) {}

RpcServerConnection::~RpcServerConnection() {
    boost::system::error_code ignored;
    socket_.close(ignored);
}

void RpcServerConnection::beginReceive_() {
    auto self = shared_from_this();
    // The handler holds self, so a pending read keeps the connection alive; after a read error
    // nothing re-arms it, and the last reference can drop.
    socket_.async_read_some(input_.prepare(kReadSize),
                            [self](boost::system::error_code const& error, std::size_t bytes) {
                                self->onReceive_(error, bytes);
                            });
}

void RpcServerConnection::onReceive_(boost::system::error_code const& error, std::size_t bytes) {
    // End of stream, reset or close(): the connection just ends.
    if (error)
        return;
    // The clock starts only when the input was empty, so a frame is timed from its first bytes
    // rather than its latest.
    if (input_.size() == 0)
        frameStarted_ = Clock::now();
    input_.commit(bytes);
    proceed_();
}

void RpcServerConnection::proceed_() {
    try {
        handleFrames_();
    } catch (std::exception const& e) {
        end_(e.what());
        return;
    }
    // end_ inside handleFrames_ or flush_ may have closed the socket; then nothing more is
    // started.
    if (!socket_.is_open())
        return;
    // Busy while an answer is being written; otherwise quiet from now on,
    // and so the one that has been quiet longest makes way for a new
    // connection at the server's bound.
    if (auto server = server_.lock())
        server->setQuiet_(this, !writing_);
    // A write that is still going resumes the connection when it is done.
    if (writing_)
        return;
    // Leftover bytes are a partial frame, so a peer that stops in mid-frame is closed once
    // frameTimeout_ has passed.
    if (input_.size() > 0)
        watch_(frameStarted_ + frameTimeout_);
    beginReceive_();
}

void RpcServerConnection::handleFrames_() {
    // A whole header is judged at once, so a frame of length 0 is answered
    // without waiting for further bytes.
    while (!writing_ && socket_.is_open() && input_.size() >= RpcFrame::kHeaderSize) {
        // asio's streambuf keeps its readable bytes in one contiguous block, so the header can be
        // read through one pointer.
        auto const* header = static_cast<unsigned char const*>(input_.data().data());
        // Bad magic or an oversized length is not a JsonRpc::Exception: it leaves through proceed_
        // and ends the connection without an answer.
        std::size_t const length =
            RpcFrame::payloadLength(header, "RPC invalid magic header", "RPC length is too large");
        // The header stays in input_ and is judged again once more bytes arrive.
        if (input_.size() < RpcFrame::kHeaderSize + length)
            return;
        input_.consume(RpcFrame::kHeaderSize);
        {
            ConsumeOnExit consume(input_, length);
            try {
                auto document = RapidJsonExt::makeDocument(std::string());
                document->parseAsioBuffer(length, input_);
                CORVANE_LOG_COMPONENT(Logger::Silly, "RpcServerConnection")
                    << "<= " << logEscaped(RapidJsonExt::writeToString(document->document()));
                onRequest_(document);
            } catch (JsonRpc::Exception const& e) {
                // A JsonRpc::Exception from parsing, or from the first checks of onRequest_, is
                // answered without an id.
                sendError(RapidJsonExt::ValueRef(), e.code(), e.what());
            }
        }
        // Bytes left after a frame already belong to the next one, whose clock starts now.
        if (input_.size() > 0)
            frameStarted_ = Clock::now();
        // Because the loop stops while writing_ is set, answers go out one at a time in the order
        // of their requests.
        flush_();
    }
}

void RpcServerConnection::onRequest_(std::shared_ptr<RapidJsonExt::Document> const& document) {
    if (!document->document().IsObject())
        throw JsonRpc::Exception(JsonRpc::ErrorCode::ParseError, "Expected JSON object");
    if (!isVersion2(document->get("jsonrpc").value()))
        throw JsonRpc::Exception(JsonRpc::ErrorCode::InvalidRequest, "Missing jsonrpc 2.0");
    // The id is read outside the try, so errors about the method are answered with the request's
    // id, while the two checks above are answered without one.
    auto const id = document->get("id");
    try {
        auto const method = document->get("method");
        if (!method->IsString())
            throw JsonRpc::Exception(JsonRpc::ErrorCode::InvalidRequest, "Missing method");
        auto server = server_.lock();
        boost::string_view const name(method->GetString(), method->GetStringLength());
        // A server that is already gone is reported as MethodNotFound.
        if (!server || !server->onMethod(id, name, document->get("params"), *this))
            throw JsonRpc::Exception(JsonRpc::ErrorCode::MethodNotFound, "No such method");
    } catch (JsonRpc::Exception const& e) {
        sendError(id, e.code(), e.what());
    } catch (std::exception const& e) {
        sendError(id, JsonRpc::ErrorCode::InternalError, e.what());
    }
}

void RpcServerConnection::sendResult(RapidJsonExt::ValueRef const& id, rapidjson::Value const& result) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    beginResponse(writer, id);
    writer.Key("result", 6);
    RapidJsonExt::writeValueAsUtf8(writer, result);
    writer.EndObject();
    // The answer is only queued here; flush_ in handleFrames_ sends it.
    sendResponse_(std::move(buffer));
}

void RpcServerConnection::sendError(RapidJsonExt::ValueRef const& id, JsonRpc::ErrorCode code,
                                    std::string message) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    beginResponse(writer, id);
    writer.Key("error", 5);
    writer.StartObject();
    writer.Key("code", 4);
    writer.Int(static_cast<int>(code));
    writer.Key("message", 7);
    RapidJsonExt::writeStringAsUtf8(writer, message);
    writer.EndObject();
    writer.EndObject();
    sendResponse_(std::move(buffer));
}

void RpcServerConnection::sendResponse_(rapidjson::StringBuffer&& payload) {
    // answerPending_ stays set until every byte is out, so a second answer before then throws
    // instead of replacing output_.
    if (answerPending_)
        throw std::logic_error("RPC answer already pending");
    // An answer over kMaxPayload throws here before any member changes; inside onRequest_ this is
    // caught and an InternalError answer carrying that text is queued instead.
    outputHeader_ = RpcFrame::header(payload.GetSize());
    output_ = std::move(payload);
    outputSent_ = 0;
    answerPending_ = true;
}

void RpcServerConnection::flush_() {
    if (!answerPending_)
        return;
    // Most answers fit the socket at once; only the rest waits on the loop.
    boost::system::error_code error;
    // On this non-blocking socket, would_block means nothing was sent and the whole answer waits
    // for the loop.
    std::size_t const sent = socket_.write_some(remaining(outputHeader_, output_, outputSent_), error);
    if (error && error != boost::asio::error::would_block) {
        end_(("send: " + error.message()).c_str());
        return;
    }
    outputSent_ += sent;
    if (outputSent_ == outputHeader_.size() + output_.GetSize()) {
        answerPending_ = false;
        return;
    }
    // writing_ makes proceed_ stop reading, and the write timeout counts from now.
    writing_ = true;
    lastProgress_ = Clock::now();
    writeRest_();
    watch_(lastProgress_ + writeTimeout_);
}

void RpcServerConnection::writeRest_() {
    auto self = shared_from_this();
    socket_.async_write_some(remaining(outputHeader_, output_, outputSent_),
                             [self](boost::system::error_code const& error, std::size_t bytes) {
                                 self->onWritten_(error, bytes);
                             });
}

void RpcServerConnection::onWritten_(boost::system::error_code const& error, std::size_t bytes) {
    if (error) {
        // Aborted: closed on a time-out or by the server.
        if (error != boost::asio::error::operation_aborted)
            end_(("send: " + error.message()).c_str());
        return;
    }
    outputSent_ += bytes;
    lastProgress_ = Clock::now();
    if (outputSent_ < outputHeader_.size() + output_.GetSize()) {
        writeRest_();
        return;
    }
    // Both flags clear only once the last byte is sent, after which proceed_ handles frames that
    // arrived before the answer finished.
    writing_ = false;
    answerPending_ = false;
    // Nothing was read meanwhile, so a frame held back counts from now.
    frameStarted_ = lastProgress_;
    proceed_();
}

void RpcServerConnection::watch_(Clock::time_point deadline) {
    // A check due earlier re-arms for this one when it finds time left.
    if (deadlineArmed_ && deadlineAt_ <= deadline)
        return;
    deadlineArmed_ = true;
    deadlineAt_ = deadline;
    // expires_at cancels any pending wait, whose handler then sees operation_aborted and leaves
    // deadlineArmed_ alone. For example, when the timer is armed for t+5 s and t+10 s is asked
    // for, nothing changes; at t+5 s onDeadline_ finds time left and re-arms for t+10 s.
    deadline_.expires_at(deadline);
    // Weak: the timer alone keeps no connection alive.
    deadline_.async_wait([weak = weak_from_this()](boost::system::error_code const& error) {
        if (auto self = weak.lock())
            self->onDeadline_(error);
    });
}

void RpcServerConnection::onDeadline_(boost::system::error_code const& error) {
    // An abort comes from re-arming or close_(); in either case the newer wait or the closed
    // socket makes this check unneeded.
    if (error == boost::asio::error::operation_aborted || !socket_.is_open())
        return;
    deadlineArmed_ = false;
    auto const now = Clock::now();
    // While an answer is being written, nothing is read, so only the write timeout applies.
    if (writing_) {
        auto const due = lastProgress_ + writeTimeout_;
        if (now >= due)
            end_("RPC write timed out");
        else
            watch_(due);
    } else if (input_.size() > 0) {
        // Not writing: what the input holds is one incomplete frame.
        auto const due = frameStarted_ + frameTimeout_;
        if (now >= due)
            end_("RPC incomplete frame timed out");
        else
            watch_(due);
    }
}

void RpcServerConnection::end_(char const* why) {
    // No answer is sent; the reason appears only in the debug log.
    CORVANE_LOG_COMPONENT(Logger::Debug, "RpcServerConnection") << why;
    close_();
}

void RpcServerConnection::close_() {
    boost::system::error_code ignored;
    // Closing aborts the pending read or write, and cancel aborts the timer; their handlers then
    // stop, and the references they hold are released.
    socket_.close(ignored);
    deadline_.cancel();
}
