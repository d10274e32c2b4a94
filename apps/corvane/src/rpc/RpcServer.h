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
// connections. Create with std::make_shared<RpcServer>(RpcServer::UseCreate{}, ...).
// Everything runs on the thread that runs the io_context, except the
// destructor (and so close()), which may run where the last reference drops.
class RpcServer : public std::enable_shared_from_this<RpcServer> {
public:
    struct UseCreate {
        explicit UseCreate() = default;
    };
    using Method = std::function<RapidJsonExt::ValueRef(RapidJsonExt::ValueRef)>;

    static constexpr mode_t kDefaultSocketMode = 0660;
    static constexpr std::chrono::milliseconds kDefaultWriteTimeout{5000};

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

    // Calls the handler registered as `method` and answers with its result.
    // False when there is none. Exceptions of the handler and of the write
    // pass to the caller.
    bool onMethod(RapidJsonExt::ValueRef const& id, boost::string_view const& method,
                  RapidJsonExt::ValueRef params, RpcServerConnection& connection);

    // Closes the acceptor, deletes the socket file and closes every live
    // connection. Idempotent.
    void close();

    // How long writing one answer may wait for a peer that does not read;
    // after that the connection ends.
    void setWriteTimeout(std::chrono::milliseconds timeout) { writeTimeout_ = timeout; }
    std::chrono::milliseconds writeTimeout() const { return writeTimeout_; }

    boost::asio::local::stream_protocol::acceptor& acceptor() { return acceptor_; }

private:
    void beginAccept_();
    void onAccept_(boost::system::error_code const& error,
                   std::shared_ptr<RpcServerConnection> const& connection);

    std::string socketPath_;
    boost::asio::local::stream_protocol::acceptor acceptor_;
    std::map<void*, std::weak_ptr<RpcServerConnection>> connections_;
    std::mutex connectionLock_;
    std::map<std::string, Method, std::less<>> methods_;
    mode_t socketMode_;
    std::chrono::milliseconds writeTimeout_ = kDefaultWriteTimeout;
    // Pause before accepting again after a failed accept (e.g. EMFILE).
    boost::asio::steady_timer acceptRetry_;
};
