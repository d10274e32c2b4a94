/*
 * Sends one JSON-RPC 2.0 request over a connected local stream socket and blocks until its framed
 * response has arrived. send builds the request text and write_ frames it through RpcFrame::write.
 * waitForResponse_ then reads a header and the payload through receiveBytes_, parses it and checks
 * "jsonrpc", and send turns an "error" member into a JsonRpc::Exception or returns "result".
 * receiveBytes_ runs the socket's io_context itself and races each read against a kReceiveTimeout
 * deadline, so the client must be owned by a shared_ptr, and run() also executes anything else
 * queued on that context. submitRpcCommand wraps one such call for the command line.
 */
#include <rpc/RpcClient.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

#include <base/JsonRpc.h>
#include <base/Logger.h>
#include <rpc/RpcFrame.h>

namespace {

// Every malformed-response failure carries the InvalidResponse code, so a caller can tell it apart
// from an error the server itself sent.
[[noreturn]] void invalid(char const* message) {
    throw JsonRpc::Exception(JsonRpc::ErrorCode::InvalidResponse, message);
}

// Only the exact three bytes "2.0" pass: "2.00" or the number 2.0 fail.
bool isVersion2(rapidjson::Value const& value) {
    return value.IsString() && value.GetStringLength() == 3 && std::memcmp(value.GetString(), "2.0", 3) == 0;
}

} // namespace

RpcClient::RpcClient(UseCreate, boost::asio::io_context& io, std::string socketPath) : socket_(io) {
    // Throws ENAMETOOLONG before anything is opened.
    boost::asio::local::stream_protocol::endpoint const endpoint(socketPath);
    // Error-code overloads put open and connect failures into one throw labelled "connect"; a
    // socket opened before a failed connect is closed by the member's destructor as the throw
    // unwinds.
    boost::system::error_code error;
    socket_.open(endpoint.protocol(), error);
    if (!error)
        socket_.connect(endpoint, error);
    if (error)
        throw boost::system::system_error(error, "connect");
}

RpcClient::~RpcClient() {
    close();
}

// The check makes a second call, such as close() followed by the destructor, do nothing.
void RpcClient::close() {
    if (!socket_.is_open())
        return;
    boost::system::error_code ignored;
    socket_.close(ignored);
}

// No "id" is written: with one request per round trip, the next frame read is taken as its answer.
RapidJsonExt::ValueRef RpcClient::send(std::string const& method, RapidJsonExt::ValueRef params) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("jsonrpc", 7);
    writer.String("2.0", 3);
    writer.Key("method", 6);
    writer.String(method.data(), static_cast<rapidjson::SizeType>(method.size()));
    if (params.present()) {
        writer.Key("params", 6);
        RapidJsonExt::writeValue(writer, params.value());
    }
    writer.EndObject();
    write_(std::string(buffer.GetString(), buffer.GetSize()));

    // An "error" member wins: a response holding both "error" and "result" throws.
    auto response = waitForResponse_();
    auto const error = response->get("error");
    if (error.present()) {
        if (!error->IsObject())
            invalid("Error is not an object");
        auto const code = error.get("code");
        if (!code->IsInt())
            invalid("Expected error code value");
        auto const message = error.get("message");
        if (!message->IsString())
            invalid("Expected error message string");
        // The server's own code and message are passed on as they are.
        throw JsonRpc::Exception(static_cast<JsonRpc::ErrorCode>(code->GetInt()),
                                 std::string(message->GetString(), message->GetStringLength()));
    }
    auto result = response->get("result");
    if (!result.present())
        invalid("Missing required 'result'");
    return result;
}

std::shared_ptr<RapidJsonExt::Document> RpcClient::sendRaw(std::string const& text) {
    write_(text);
    return waitForResponse_();
}

void RpcClient::write_(std::string const& text) {
    RpcFrame::write(socket_.native_handle(), text.data(), text.size());
}

// The streambuf is local and receiveBytes_ reads exactly the bytes asked for, so no byte of a
// later frame is ever consumed here.
std::shared_ptr<RapidJsonExt::Document> RpcClient::waitForResponse_() {
    boost::asio::streambuf buffer;
    // For example, the header 6D 00 2C 01 gives the length 0x012C = 300, and exactly 300 more
    // bytes are then read.
    receiveBytes_(RpcFrame::kHeaderSize, buffer);
    std::size_t const length =
        RpcFrame::payloadLength(static_cast<unsigned char const*>(buffer.data().data()),
                                "RPC magic bytes incorrect", "RPC response is too large!");
    // Dropping the header leaves the payload at the start of the buffer, where parseAsioBuffer
    // reads it.
    buffer.consume(RpcFrame::kHeaderSize);
    receiveBytes_(length, buffer);
    auto document = RapidJsonExt::makeDocument(std::string());
    document->parseAsioBuffer(length, buffer);
    buffer.consume(length);
    CORVANE_LOG_COMPONENT(Logger::Silly, "RpcClient")
        << "=> " << RapidJsonExt::writeToString(document->document());
    // The check comes after the log line, so a response without the version is still visible at
    // Silly level.
    if (!isVersion2(document->get("jsonrpc").value()))
        invalid("Missing json-rpc 2.0");
    return document;
}

void RpcClient::receiveBytes_(std::size_t count, boost::asio::streambuf& buffer) {
    // A payload of length 0 needs no read, so neither the timer nor the loop is started.
    if (count == 0)
        return;
    // This cast holds only because the socket was built from an io_context.
    auto& io = static_cast<boost::asio::io_context&>(socket_.get_executor().context());
    bool timedOut = false;
    boost::system::error_code closeError;
    boost::system::error_code readError;

    boost::asio::steady_timer deadline(io, kReceiveTimeout);
    deadline.async_wait(
        [self = shared_from_this(), &timedOut, &closeError](boost::system::error_code const& error) {
            // The read finished first and cancelled the timer, so the socket is left open.
            if (error)
                return;
            timedOut = true;
            self->socket_.close(closeError);
        });
    // If the timer fires, closing the socket aborts this read; timedOut is checked first, so
    // ETIMEDOUT is thrown rather than the abort.
    boost::asio::async_read(socket_, buffer.prepare(count),
                            [&readError, &deadline](boost::system::error_code const& error, std::size_t) {
                                readError = error;
                                deadline.cancel();
                            });
    // Both handlers run before this returns; they only touch locals above.
    io.restart();
    // restart is needed because the previous run() stopped the context when it ran out of work;
    // without it this run() would return at once.
    io.run();

    if (timedOut) {
        if (closeError)
            throw boost::system::system_error(closeError, "close");
        throw boost::system::system_error(ETIMEDOUT, boost::system::generic_category());
    }
    if (readError)
        throw boost::system::system_error(readError);
    // Only after commit do the bytes appear in data(); a failed read commits nothing.
    buffer.commit(count);
}

int submitRpcCommand(std::string const& socketPath, std::vector<std::string> const& command) {
    if (command.empty())
        return 1;
    auto params = RapidJsonExt::makeDocument(command.size() >= 2 ? command[1] : std::string());
    boost::asio::io_context io;
    // make_shared gives the shared ownership that receiveBytes_ requires.
    auto client = std::make_shared<RpcClient>(RpcClient::UseCreate{}, io, socketPath);
    auto const result = client->send(command[0], params->root());
    RapidJsonExt::writeToStream(std::cout, result.value());
    std::cout.flush();
    return 0;
}
