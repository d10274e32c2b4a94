#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/utility/string_view.hpp>

#include <base/RapidJsonExt.h>

class RpcServerConnection;

// The daemon's listening local socket, its method table and its live
// connections. Accepting never pauses: at the bound on live connections
// (setMaxConnections) a new one is admitted by closing the connection that
// has been quiet longest, that is, with nothing received since and nothing
// being handled or answered (an incomplete frame is quiet since its last
// byte). A connection whose answer is still being written is never closed
// for a new one; when every live connection is such, the new one is
// admitted beyond the bound. Every descriptor it opens is close-on-exec.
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
    // nothing half-sent may stay open until, at the bound, it is the one
    // quiet longest.
    void setWriteTimeout(std::chrono::milliseconds timeout) { writeTimeout_ = timeout; }
    std::chrono::milliseconds writeTimeout() const { return writeTimeout_; }
    void setFrameTimeout(std::chrono::milliseconds timeout) { frameTimeout_ = timeout; }
    std::chrono::milliseconds frameTimeout() const { return frameTimeout_; }
    // How many connections may be live at once before the quietest makes way
    // for a new one; set before begin().
    void setMaxConnections(std::size_t count) { maxConnections_ = count; }

    boost::asio::local::stream_protocol::acceptor& acceptor() { return acceptor_; }

private:
    friend class RpcServerConnection;
    using Clock = std::chrono::steady_clock;

    // A warning logged at most once per 10 s. due() says whether it may be
    // logged now; `skipped` then holds how often it was held back before.
    struct Throttle {
        bool due(Clock::time_point now);
        Clock::time_point last;
        bool logged = false;
        std::size_t heldBack = 0;
        std::size_t skipped = 0;
    };

    struct Live {
        std::weak_ptr<RpcServerConnection> connection;
        // Its place in quiet_, or quiet_.end() while it is busy.
        std::list<void*>::iterator quietAt;
    };

    void beginAccept_();
    void onAcceptReady_(boost::system::error_code const& error);
    void acceptFailed_(int error);
    void admit_(std::shared_ptr<RpcServerConnection> const& connection);
    // From a connection after each of its reads and writes: quiet from now
    // on, or busy while its answer is being written. O(log n).
    void setQuiet_(void* key, bool quiet);
    void onConnectionEnded_(void* key);

    std::string socketPath_;
    boost::asio::local::stream_protocol::acceptor acceptor_;
    std::map<void*, Live> connections_;
    // Keys of the quiet connections, the one quiet longest first: a
    // connection that turns quiet goes to the back, so the front is always
    // the one to close, found in O(1).
    std::list<void*> quiet_;
    // Guards connections_ and quiet_, which the end of a connection may
    // touch from another thread.
    std::mutex connectionLock_;
    std::map<std::string, Method, std::less<>> methods_;
    mode_t socketMode_;
    std::chrono::milliseconds writeTimeout_ = kDefaultWriteTimeout;
    std::chrono::milliseconds frameTimeout_ = kDefaultFrameTimeout;
    std::size_t maxConnections_ = kDefaultMaxConnections;
    // Pause before accepting again after a failed accept (e.g. EMFILE).
    boost::asio::steady_timer acceptRetry_;
    Throttle acceptWarning_;
    Throttle closeWarning_;
};
