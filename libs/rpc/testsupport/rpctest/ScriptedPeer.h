#pragma once

// Scripted control-server peer for tests of the server link.
//
// Listens on 127.0.0.1 at an ephemeral port and runs its own event-loop
// thread. Speaks the link's frames (start byte 0x01, LEB128 length, one
// msgpack map) and records every message it receives, in order, with the
// exact bytes of its "params". Requests are answered as scripted per method:
// "state" and "version" reply with the result set by answer() (by default the
// empty map), every other request with true; notifications get no reply.
// Everything aimed at "the connection" acts on the most recently accepted one.
// All methods may be called from the test thread; waits have generous bounds.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <msgpack.hpp>

namespace rpctest {

using Packer = msgpack::packer<msgpack::sbuffer>;

// The bytes that `write` packs.
std::string packed(std::function<void(Packer&)> const& write);
// A frame around a body: 0x01, LEB128 length, body.
std::string frame(std::string const& body);
// The msgpack string "s" (smallest header).
std::string str(std::string const& s);

class ScriptedPeer {
public:
    enum class Answer {
        Reply,  // result: the given msgpack bytes
        Error,  // error reply {code: -32000, message: <text>}
        Silent, // no reply; the test may reply() later
        Close,  // close the connection instead of replying
    };

    struct Received {
        int connection = 0;        // 1 for the first accepted connection, ...
        std::optional<int64_t> id; // absent for notifications
        std::string method;        // empty for replies
        std::string params;        // exact bytes of the "params" value, empty if absent
        std::string body;          // the whole msgpack body
    };

    ScriptedPeer();
    ~ScriptedPeer();
    ScriptedPeer(ScriptedPeer const&) = delete;
    ScriptedPeer& operator=(ScriptedPeer const&) = delete;

    uint16_t port() const { return port_; }
    std::string server() const { return "127.0.0.1:" + std::to_string(port_); }

    // How later requests of `method` are answered; `text` is the result's
    // msgpack bytes (Reply) or the error message (Error).
    void answer(std::string const& method, Answer how, std::string const& text = "\x80");

    // Replies on the connection to request `id` with a result or an error.
    void reply(int64_t id, std::string const& resultBytes);
    void replyError(int64_t id, std::string const& message);
    // Sends a request (with id) or notification of the server to the connection.
    void push(std::string const& method, std::optional<std::string> const& paramsBytes,
              std::optional<int64_t> id = std::nullopt);
    // Writes raw bytes to the connection.
    void sendRaw(std::string const& bytes);
    // Closes the connection (the listener stays open).
    void closeConnection();
    // Stops reading from the connection (a read already under way still takes
    // up to 4096 bytes), as a server that hangs would; and reads again.
    void stopReading();
    void resumeReading();

    // Waits until `n` connections have been accepted in total.
    bool waitConnections(int n, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    int connections() const;
    // The next received message, or nothing after the timeout.
    std::optional<Received> next(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The next received message whose method is `method`, skipping others.
    std::optional<Received> nextOf(std::string const& method,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    struct Connection;
    void accept_();
    void onFrame_(std::shared_ptr<Connection> const& c, std::string body);
    void write_(std::string bytes);
    void post_(std::function<void()> f);
    // Runs f on the peer's loop and waits until it has run.
    void runOnLoop_(std::function<void()> const& f);

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    uint16_t port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Received> received_;
    int accepted_ = 0;
    std::map<std::string, std::pair<Answer, std::string>> answers_;
    std::shared_ptr<Connection> current_; // io thread only
    bool reading_ = true;                 // io thread only
};

} // namespace rpctest
