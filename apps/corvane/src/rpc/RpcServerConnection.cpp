#include "RpcServerConnection.h"

#include <cstring>

#include <boost/system/system_error.hpp>

#include "Logger.h"
#include "RpcFrame.h"
#include "RpcServer.h"

namespace {

constexpr std::size_t kReadSize = 1024;

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void beginResponse(Writer& writer, RapidJsonExt::ValueRef const& id) {
    writer.StartObject();
    writer.Key("jsonrpc", 7);
    writer.String("2.0", 3);
    if (id.present()) {
        writer.Key("id", 2);
        RapidJsonExt::writeValue(writer, id.value());
    }
}

// Consumes a frame's payload however its handling ends.
class ConsumeOnExit {
public:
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
    void operator()(RpcServerConnection* connection) const {
        if (onDestroy)
            onDestroy(connection);
        delete connection;
    }
};

bool isVersion2(rapidjson::Value const& value) {
    return value.IsString() && value.GetStringLength() == 3 && std::memcmp(value.GetString(), "2.0", 3) == 0;
}

} // namespace

std::shared_ptr<RpcServerConnection> RpcServerConnection::create(std::shared_ptr<RpcServer> const& server,
                                                                 std::function<void(void*)>&& onDestroy) {
    // If the control block cannot be made, shared_ptr calls the deleter.
    return std::shared_ptr<RpcServerConnection>(new RpcServerConnection(UseCreate{}, server),
                                                Deleter{std::move(onDestroy)});
}

RpcServerConnection::RpcServerConnection(UseCreate, std::shared_ptr<RpcServer> const& server)
    : server_(server), socket_(server->acceptor().get_executor()), writeTimeout_(server->writeTimeout()) {}

RpcServerConnection::~RpcServerConnection() {
    boost::system::error_code ignored;
    socket_.close(ignored);
}

void RpcServerConnection::beginReceive_() {
    auto self = shared_from_this();
    socket_.async_read_some(input_.prepare(kReadSize),
                            [self](boost::system::error_code const& error, std::size_t bytes) {
                                self->onReceive_(error, bytes);
                            });
}

void RpcServerConnection::onReceive_(boost::system::error_code const& error, std::size_t bytes) {
    // End of stream, reset or close(): the connection just ends.
    if (error)
        return;
    input_.commit(bytes);
    try {
        handleFrames_();
    } catch (std::exception const& e) {
        CORVANE_LOG_COMPONENT(Logger::Debug, "RpcServerConnection") << e.what();
        boost::system::error_code ignored;
        socket_.close(ignored);
        return;
    }
    beginReceive_();
}

void RpcServerConnection::handleFrames_() {
    // A whole header is judged at once, so a frame of length 0 is answered
    // without waiting for further bytes.
    while (input_.size() >= RpcFrame::kHeaderSize) {
        auto const* header = static_cast<unsigned char const*>(input_.data().data());
        std::size_t const length =
            RpcFrame::payloadLength(header, "RPC invalid magic header", "RPC length is too large");
        if (input_.size() < RpcFrame::kHeaderSize + length)
            return;
        input_.consume(RpcFrame::kHeaderSize);
        ConsumeOnExit consume(input_, length);
        try {
            auto document = RapidJsonExt::makeDocument(std::string());
            document->parseAsioBuffer(length, input_);
            CORVANE_LOG_COMPONENT(Logger::Silly, "RpcServerConnection")
                << "<= " << RapidJsonExt::writeToString(document->document());
            onRequest_(document);
        } catch (JsonRpc::Exception const& e) {
            sendError(RapidJsonExt::ValueRef(), e.code(), e.what());
        }
    }
}

void RpcServerConnection::onRequest_(std::shared_ptr<RapidJsonExt::Document> const& document) {
    if (!document->document().IsObject())
        throw JsonRpc::Exception(JsonRpc::ErrorCode::ParseError, "Expected JSON object");
    if (!isVersion2(document->get("jsonrpc").value()))
        throw JsonRpc::Exception(JsonRpc::ErrorCode::InvalidRequest, "Missing jsonrpc 2.0");
    auto const id = document->get("id");
    try {
        auto const method = document->get("method");
        if (!method->IsString())
            throw JsonRpc::Exception(JsonRpc::ErrorCode::InvalidRequest, "Missing method");
        auto server = server_.lock();
        boost::string_view const name(method->GetString(), method->GetStringLength());
        if (!server || !server->onMethod(id, name, document->get("params"), *this))
            throw JsonRpc::Exception(JsonRpc::ErrorCode::MethodNotFound, "No such method");
    } catch (JsonRpc::Exception const& e) {
        sendError(id, e.code(), e.what());
    } catch (std::exception const& e) {
        bool const broken = writeFailed_;
        sendError(id, JsonRpc::ErrorCode::InternalError, e.what());
        // After a failed write the stream may end in half a frame: end it.
        if (broken)
            throw;
    }
}

void RpcServerConnection::sendResult(RapidJsonExt::ValueRef const& id, rapidjson::Value const& result) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    beginResponse(writer, id);
    writer.Key("result", 6);
    RapidJsonExt::writeValue(writer, result);
    writer.EndObject();
    sendResponse_(buffer.GetString(), buffer.GetSize());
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
    writer.String(message.data(), static_cast<rapidjson::SizeType>(message.size()));
    writer.EndObject();
    writer.EndObject();
    sendResponse_(buffer.GetString(), buffer.GetSize());
}

void RpcServerConnection::sendResponse_(char const* payload, std::size_t length) {
    try {
        RpcFrame::write(socket_.native_handle(), payload, length, writeTimeout_);
    } catch (boost::system::system_error const&) {
        writeFailed_ = true;
        throw;
    }
}
