#include "RpcServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <boost/system/system_error.hpp>

#include "Logger.h"
#include "RpcServerConnection.h"

namespace {

void throwIf(boost::system::error_code const& error, char const* what) {
    if (error)
        throw boost::system::system_error(error, what);
}

constexpr std::chrono::milliseconds kAcceptRetryPause{100};

} // namespace

RpcServer::RpcServer(UseCreate, boost::asio::io_context& io, std::string socketPath, mode_t socketMode)
    : socketPath_(std::move(socketPath)), acceptor_(io), socketMode_(socketMode), acceptRetry_(io) {
    // Throws ENAMETOOLONG above 107 bytes.
    boost::asio::local::stream_protocol::endpoint const endpoint(socketPath_);
    boost::system::error_code error;
    acceptor_.open(endpoint.protocol(), error);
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
    }
    for (auto const& entry : connections) {
        if (auto connection = entry.second.lock()) {
            if (connection->socket().is_open())
                connection->socket().close(ignored);
        }
    }
}

void RpcServer::beginAccept_() {
    auto self = shared_from_this();
    std::weak_ptr<RpcServer> weak = self;
    auto onDestroy = [weak](void* key) {
        if (auto server = weak.lock()) {
            std::lock_guard<std::mutex> lock(server->connectionLock_);
            server->connections_.erase(key);
        }
    };
    auto connection = RpcServerConnection::create(self, std::move(onDestroy));
    acceptor_.async_accept(connection->socket(), [self, connection](boost::system::error_code const& error) {
        self->onAccept_(error, connection);
    });
}

void RpcServer::onAccept_(boost::system::error_code const& error,
                          std::shared_ptr<RpcServerConnection> const& connection) {
    if (error) {
        if (error == boost::asio::error::operation_aborted || !acceptor_.is_open())
            return;
        // Out of descriptors or a connection reset before accept: keep serving.
        CORVANE_LOG_COMPONENT(Logger::Warn, "CorvaneServer") << "accept: " << error.message();
        acceptRetry_.expires_after(kAcceptRetryPause);
        acceptRetry_.async_wait([self = shared_from_this()](boost::system::error_code const& waited) {
            if (!waited && self->acceptor_.is_open())
                self->beginAccept_();
        });
        return;
    }
    {
        std::lock_guard<std::mutex> lock(connectionLock_);
        connections_[connection.get()] = connection;
    }
    connection->beginReceive_();
    beginAccept_();
}
