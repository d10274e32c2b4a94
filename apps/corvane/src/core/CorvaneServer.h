#pragma once

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <base/RapidJsonExt.h>
#include <network/NetworkConfig.h>
#include <upgrade/UpgradeHandler.h>

class RpcServer;

// The helper daemon: its event loop, the RPC server on the local socket with
// the methods "ipAddress", "ping" and "upgrade", and the one active upgrade.
//
// Create only with std::make_shared<CorvaneServer>(CorvaneServer::UseCreate{}, ...).
// Every completion (signals, accepts, requests, the end of an upgrade) runs
// on the thread that calls begin().
class CorvaneServer : public std::enable_shared_from_this<CorvaneServer> {
public:
    struct UseCreate {
        explicit UseCreate() = default;
    };

    // Where the methods' work reaches the system; the defaults are the real
    // locations. Tests point them into temporary trees.
    struct Settings {
        NetworkConfig::Settings network;
        UpgradeHandler::Paths upgrade;
    };

    // Removes a stale socket left at `socketPath` by an earlier run (only a
    // socket; any other file stays and binding fails), then binds and
    // listens there. Throws what RpcServer's constructor throws.
    CorvaneServer(UseCreate, std::string const& socketPath);
    CorvaneServer(UseCreate, std::string const& socketPath, Settings settings);

    // Releases the active upgrade, then the RPC server, then the event loop
    // with every pending completion; the socket file goes with the RPC server.
    ~CorvaneServer();

    CorvaneServer(CorvaneServer const&) = delete;
    CorvaneServer& operator=(CorvaneServer const&) = delete;

    // Logs the banner, watches SIGHUP, SIGINT and SIGTERM, registers the
    // methods, starts accepting and runs the event loop until SIGINT or
    // SIGTERM; returns 0 then. Call once. Throws system errors ("add" for a
    // signal that cannot be watched, "chmod", a failed run).
    int begin();

private:
    void beginSignals_(std::unique_ptr<boost::asio::signal_set>&& signals);
    void registerRpcMethods_();
    RapidJsonExt::ValueRef rpcUpgrade_(RapidJsonExt::ValueRef params);
    RapidJsonExt::ValueRef rpcIpAddress_(RapidJsonExt::ValueRef params);

    // Declared first so that it is destroyed last.
    boost::asio::io_context io_;
    NetworkConfig network_;
    UpgradeHandler::Paths upgradePaths_;
    std::shared_ptr<RpcServer> rpcServer_;
    std::shared_ptr<UpgradeHandler> activeUpgrade_;
};
