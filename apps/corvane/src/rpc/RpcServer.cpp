#include "RpcServer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include "Logger.h"
#include "RpcServerConnection.h"

namespace {

void throwIf(boost::system::error_code const& error, char const* what) {
    if (error)
        throw boost::system::system_error(error, what);
}

constexpr std::chrono::milliseconds kAcceptRetryPause{100};
constexpr std::chrono::seconds kAcceptWarningInterval{10};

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
    std::map<void*, std::weak_ptr<RpcServerConnection>> connections;
    {
        std::lock_guard<std::mutex> lock(connectionLock_);
        connections.swap(connections_);
        closed_ = true;
    }
    for (auto const& entry : connections) {
        if (auto connection = entry.second.lock()) {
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
    bool paused = false;
    {
        std::lock_guard<std::mutex> lock(connectionLock_);
        connections_[connection.get()] = connection;
        paused = acceptPaused_ = connections_.size() >= maxConnections_;
    }
    connection->beginReceive_();
    if (!paused)
        beginAccept_();
}

void RpcServer::acceptFailed_(int error) {
    // Out of descriptors, say: keep serving the open connections and try
    // again shortly, without flooding the log.
    auto const now = std::chrono::steady_clock::now();
    if (!acceptWarned_ || now - lastAcceptWarning_ >= kAcceptWarningInterval) {
        acceptWarned_ = true;
        lastAcceptWarning_ = now;
        CORVANE_LOG_COMPONENT(Logger::Warn, "CorvaneServer")
            << "accept: " << std::error_code(error, std::system_category()).message();
    }
    acceptRetry_.expires_after(kAcceptRetryPause);
    acceptRetry_.async_wait([self = shared_from_this()](boost::system::error_code const& waited) {
        if (!waited && self->acceptor_.is_open())
            self->beginAccept_();
    });
}

void RpcServer::onConnectionEnded_(void* key) {
    bool resume = false;
    {
        std::lock_guard<std::mutex> lock(connectionLock_);
        connections_.erase(key);
        if (acceptPaused_ && !closed_ && connections_.size() < maxConnections_) {
            acceptPaused_ = false;
            resume = true;
        }
    }
    // This may run on another thread than the loop's: accepting resumes there.
    if (resume) {
        boost::asio::post(acceptor_.get_executor(), [weak = weak_from_this()] {
            auto self = weak.lock();
            if (self && self->acceptor_.is_open())
                self->beginAccept_();
        });
    }
}
