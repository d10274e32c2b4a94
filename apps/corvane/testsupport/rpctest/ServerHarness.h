// A running RPC server with test methods.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>

#include <rpc/RpcServer.h>

#include <testkit/TemporaryDirectory.h>

namespace rpctest {

// An RpcServer on a temp socket with test methods, its event loop on a thread.
class ServerHarness {
public:
    explicit ServerHarness(std::function<void(RpcServer&)> const& configure = {});
    ~ServerHarness();
    // Stops the loop and destroys the server and its pending completions.
    void stop();
    std::string const& socketPath() const { return socketPath_; }

private:
    testkit::TemporaryDirectory dir_{"corvrpc"};
    std::string socketPath_;
    std::unique_ptr<boost::asio::io_context> io_;
    std::shared_ptr<RpcServer> server_;
    std::thread thread_;
};

} // namespace rpctest
