#include <rpc/RpcServer.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <system_error>

#include <boost/system/system_error.hpp>

#include <base/Logger.h>
#include <rpc/RpcServerConnection.h>

namespace {

void throwIf(boost::system::error_code const& error, char const* what) {
    if (error)
        throw boost::system::system_error(error, what);
}

constexpr std::chrono::milliseconds kAcceptRetryPause{100};
constexpr std::chrono::seconds kWarningInterval{10};

} // namespace

RpcServer::RpcServer(UseCreate, boost::asio::io_context& io, std::string socketPath, mode_t socketMode)
    : socketPath_(std::move(socketPath)), acceptor_(io), socketMode_(socketMode), acceptRetry_(io) {
    // Throws ENAMETOOLONG above 107 bytes.
    boost::asio::local::stream_protocol::endpoint const endpoint(socketPath_);
    boost::system::error_code error;
    // Close-on-exec from the start, as the daemon starts programs from other
    // threads; non-blocking, as connections are taken with accept4 once it
    // is readable.
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        error.assign(errno, boost::system::system_category());
    else
        acceptor_.assign(endpoint.protocol(), fd, error);
    if (error && fd >= 0)
        ::close(fd);
    throwIf(error, "open");
    acceptor_.set_option(boost::asio::socket_base::reuse_address(true), error);
    throwIf(error, "set_option");
    // The file gets its final mode at creation, so nobody else can connect
    // in the window before begin() sets it again.
    mode_t const previous = ::umask(~socketMode_ & 0777);
    acceptor_.bind(endpoint, error);
    ::umask(previous);
    throwIf(error, "bind");
    acceptor_.listen(128, error);
    throwIf(error, "listen");
}

RpcServer::~RpcServer() {
    close();
}

void RpcServer::addMethod(std::string name, Method handler) {
    methods_.emplace(std::move(name), std::move(handler));
}

void RpcServer::begin() {
    // Writes use MSG_NOSIGNAL; this covers every other write of the daemon.
    std::signal(SIGPIPE, SIG_IGN);
    beginAccept_();
    if (::chmod(socketPath_.c_str(), socketMode_) != 0)
        throw boost::system::system_error(errno, boost::system::system_category(), "chmod");
}

bool RpcServer::onMethod(RapidJsonExt::ValueRef const& id, boost::string_view const& method,
                         RapidJsonExt::ValueRef params, RpcServerConnection& connection) {
    auto const found = methods_.find(std::string_view(method.data(), method.size()));
    if (found == methods_.end())
        return false;
    // Held until the answer is written: the result may live in its own document.
    RapidJsonExt::ValueRef const result = found->second(std::move(params));
    connection.sendResult(id, result.value());
    return true;
}

void RpcServer::close() {
    boost::system::error_code ignored;
    if (acceptor_.is_open()) {
        acceptor_.close(ignored);
        ::unlink(socketPath_.c_str());
    }
    acceptRetry_.cancel();
    std::map<void*, Live> connections;
    {
        std::lock_guard<std::mutex> lock(connectionLock_);
        connections.swap(connections_);
        quiet_.clear();
    }
    for (auto const& entry : connections) {
        if (auto connection = entry.second.connection.lock()) {
            if (connection->socket().is_open())
                connection->socket().close(ignored);
        }
    }
}

void RpcServer::beginAccept_() {
    acceptor_.async_wait(
        boost::asio::socket_base::wait_read,
        [self = shared_from_this()](boost::system::error_code const& error) { self->onAcceptReady_(error); });
}

void RpcServer::onAcceptReady_(boost::system::error_code const& error) {
    // Cancelled by close(): accepting ends.
    if (error || !acceptor_.is_open())
        return;
    // accept4 makes the descriptor close-on-exec at once, which asio's accept cannot.
    int const fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
            beginAccept_();
        else
            acceptFailed_(errno);
        return;
    }
    std::weak_ptr<RpcServer> weak = shared_from_this();
    auto connection = RpcServerConnection::create(shared_from_this(), [weak](void* key) {
        if (auto server = weak.lock())
            server->onConnectionEnded_(key);
    });
    boost::system::error_code taken;
    connection->socket().assign(boost::asio::local::stream_protocol(), fd, taken);
    // Its writes never wait: a peer that does not read cannot stall the loop.
    if (!taken)
        connection->socket().non_blocking(true, taken);
    if (taken) {
        if (!connection->socket().is_open())
            ::close(fd);
        acceptFailed_(taken.value());
        return;
    }
    admit_(connection);
    connection->beginReceive_();
    beginAccept_();
}

void RpcServer::acceptFailed_(int error) {
    // Out of descriptors, say: keep serving the open connections and try
    // again shortly, without flooding the log.
    if (acceptWarning_.due(Clock::now())) {
        CORVANE_LOG_COMPONENT(Logger::Warn, "CorvaneServer")
            << "accept: " << std::error_code(error, std::system_category()).message();
    }
    acceptRetry_.expires_after(kAcceptRetryPause);
    acceptRetry_.async_wait([self = shared_from_this()](boost::system::error_code const& waited) {
        if (!waited && self->acceptor_.is_open())
            self->beginAccept_();
    });
}

void RpcServer::admit_(std::shared_ptr<RpcServerConnection> const& connection) {
    std::shared_ptr<RpcServerConnection> quietest;
    {
        std::lock_guard<std::mutex> lock(connectionLock_);
        if (connections_.size() >= maxConnections_ && !quiet_.empty()) {
            auto const found = connections_.find(quiet_.front());
            quietest = found->second.connection.lock();
            connections_.erase(found);
            quiet_.pop_front();
        }
        auto& live = connections_[connection.get()];
        live = Live{connection, quiet_.end()};
        // Quiet from the start: nothing received yet.
        live.quietAt = quiet_.insert(quiet_.end(), connection.get());
    }
    // Out of the map already, so the bound counts the newcomer in its place;
    // its pending read ends it.
    if (!quietest)
        return;
    quietest->close_();
    if (closeWarning_.due(Clock::now())) {
        CORVANE_LOG_COMPONENT(Logger::Warn, "CorvaneServer")
            << "Connection limit of " << maxConnections_ << " reached: closed the connection quiet longest"
            << (closeWarning_.skipped
                    ? " (" + std::to_string(closeWarning_.skipped) + " more closed since the last report)"
                    : std::string());
    }
}

void RpcServer::setQuiet_(void* key, bool quiet) {
    std::lock_guard<std::mutex> lock(connectionLock_);
    auto const found = connections_.find(key);
    // Already closed for a newcomer, or by close().
    if (found == connections_.end())
        return;
    auto& at = found->second.quietAt;
    bool const wasQuiet = at != quiet_.end();
    if (quiet && wasQuiet) {
        quiet_.splice(quiet_.end(), quiet_, at);
    } else if (quiet) {
        at = quiet_.insert(quiet_.end(), key);
    } else if (wasQuiet) {
        quiet_.erase(at);
        at = quiet_.end();
    }
}

void RpcServer::onConnectionEnded_(void* key) {
    std::lock_guard<std::mutex> lock(connectionLock_);
    auto const found = connections_.find(key);
    if (found == connections_.end())
        return;
    if (found->second.quietAt != quiet_.end())
        quiet_.erase(found->second.quietAt);
    connections_.erase(found);
}

bool RpcServer::Throttle::due(Clock::time_point now) {
    if (logged && now - last < kWarningInterval) {
        ++heldBack;
        return false;
    }
    logged = true;
    last = now;
    skipped = heldBack;
    heldBack = 0;
    return true;
}
