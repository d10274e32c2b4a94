#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/utility/string_view.hpp>

#include "RapidJsonExt.h"

class RpcServerConnection;

// The daemon's listening local socket, its method table and its live
// connections, at most a set number at a time (setMaxConnections): at the
// bound, accepting pauses until one ends, and new clients wait in the listen
// backlog. Every descriptor it opens is close-on-exec.
// Create with std::make_shared<RpcServer>(RpcServer::UseCreate{}, ...).
// Everything runs on the thread that runs the io_context, except the
// destructor (and so close()) and the end of a connection, which may run
// where the last reference drops.
class RpcServer : public std::enable_shared_from_this<RpcServer> {
public:
    struct UseCreate {
        explicit UseCreate() = default;
    };
    using Method = std::function<RapidJsonExt::ValueRef(RapidJsonExt::ValueRef)>;

    static constexpr mode_t kDefaultSocketMode = 0660;
    static constexpr std::chrono::milliseconds kDefaultWriteTimeout{5000};
    static constexpr std::chrono::milliseconds kDefaultFrameTimeout{10000};
    static constexpr std::size_t kDefaultMaxConnections = 128;

    // Binds and listens (backlog 128) at `socketPath`, which must not exist.
    // The socket file is created with `socketMode` already (the process
    // umask is narrowed around bind, so call this before other threads
    // create files). Throws boost::system::system_error: ENAMETOOLONG for a
    // path over 107 bytes, else "open", "set_option", "bind" or "listen".
    RpcServer(UseCreate, boost::asio::io_context& io, std::string socketPath,
              mode_t socketMode = kDefaultSocketMode);
    ~RpcServer();

    RpcServer(RpcServer const&) = delete;
    RpcServer& operator=(RpcServer const&) = delete;

    // Registers before begin(); a name that is already taken keeps its first handler.
    void addMethod(std::string name, Method handler);

    // Ignores SIGPIPE for the process, starts accepting and gives the socket
    // file its mode. Throws system_error "chmod" when the mode cannot be set.
    void begin();

    // Calls the handler registered as `method` and answers with its result
    // (RpcServerConnection::sendResult). False when there is none. Exceptions
    // of the handler and of sendResult pass to the caller.
    bool onMethod(RapidJsonExt::ValueRef const& id, boost::string_view const& method,
                  RapidJsonExt::ValueRef params, RpcServerConnection& connection);

    // Closes the acceptor, deletes the socket file and closes every live
    // connection. Idempotent.
    void close();

    // Limits of a connection, set before begin(): how long an answer may make
    // no progress (the peer does not read), and how long an incomplete frame
    // may be held; after that the connection is closed. A connection with
    // nothing half-sent may stay open as long as it likes.
    void setWriteTimeout(std::chrono::milliseconds timeout) { writeTimeout_ = timeout; }
    std::chrono::milliseconds writeTimeout() const { return writeTimeout_; }
    void setFrameTimeout(std::chrono::milliseconds timeout) { frameTimeout_ = timeout; }
    std::chrono::milliseconds frameTimeout() const { return frameTimeout_; }
    // How many connections may be live at once; set before begin().
    void setMaxConnections(std::size_t count) { maxConnections_ = count; }

    boost::asio::local::stream_protocol::acceptor& acceptor() { return acceptor_; }

private:
    void beginAccept_();
    void onAcceptReady_(boost::system::error_code const& error);
    void acceptFailed_(int error);
    void onConnectionEnded_(void* key);

    std::string socketPath_;
    boost::asio::local::stream_protocol::acceptor acceptor_;
    std::map<void*, std::weak_ptr<RpcServerConnection>> connections_;
    // Guards connections_, acceptPaused_ and closed_, which the end of a
    // connection may touch from another thread.
    std::mutex connectionLock_;
    bool acceptPaused_ = false;
    bool closed_ = false;
    std::map<std::string, Method, std::less<>> methods_;
    mode_t socketMode_;
    std::chrono::milliseconds writeTimeout_ = kDefaultWriteTimeout;
    std::chrono::milliseconds frameTimeout_ = kDefaultFrameTimeout;
    std::size_t maxConnections_ = kDefaultMaxConnections;
    // Pause before accepting again after a failed accept (e.g. EMFILE), and
    // when its warning was last logged.
    boost::asio::steady_timer acceptRetry_;
    std::chrono::steady_clock::time_point lastAcceptWarning_;
    bool acceptWarned_ = false;
};
