#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include <properties/PropertyStore.h>
#include <rpc/RpcConnection.h>
#include <rpc/RpcMessage.h>

// Owner of the link to the control server: one RpcConnection at a time,
// connected and handshaken in a coroutine on the pool, and a new attempt one
// second after each connection is gone, for as long as the controller lives.
// Made by start() (main thread); destroyed on the main thread, which closes
// the current connection.
class RpcController : public std::enable_shared_from_this<RpcController> {
public:
    static constexpr int kFirstRequestId = 3; // 1 and 2 belong to the handshake
    static constexpr int kLastRequestId = 99999;

    // Starts the first attempt. `server` is "host[:port]" with a dotted IPv4
    // host (empty: 127.0.0.1) and a decimal port from 1 to 65535 (56004 when
    // there is no ':'); any other host or port throws std::system_error
    // (EINVAL) before any attempt.
    static std::shared_ptr<RpcController> start(std::shared_ptr<PropertyStore> store, std::string product,
                                                std::string server);
    ~RpcController();

    // The endpoint for a `server` text, as start() reads it; throws as start() does.
    static boost::asio::ip::tcp::endpoint endpointFor(std::string const& server);

    // Sends a request on the current connection; its reply is only logged.
    // Dropped silently without a connection. Any thread.
    void sendMessage(std::shared_ptr<RpcMessage const> message);

    // Sends the notification "preview" {name: <JPEG bytes>} once the current
    // connection's handshake enabled previews; a newer one takes the place of
    // one still waiting unsent. `image` has `data` and `size` (a Jpeg). Any thread.
    template <class Image> void sendPreview(std::string const& name, std::shared_ptr<Image> const& image) {
        if (image)
            sendPreviewBytes_(name, image->data, image->size);
    }

    // The next request id: 3, 4, ... 99999, then 3 again. Any thread.
    int takeRequestId();

    // The server asked for factory defaults (pool thread).
    void onFactoryDefaults();

    // Set once the server asked for factory defaults; read by the frame loop.
    std::atomic<bool> factoryDefaultsRequested{false};

    // The current connection, if any.
    std::shared_ptr<RpcConnection> connection() const;

private:
    struct UseStart {};

public:
    RpcController(UseStart, std::shared_ptr<PropertyStore> store, std::string product, std::string server);

private:
    struct Deleter;
    void beginRpc_();
    void scheduleReconnect_();
    void sendPreviewBytes_(std::string const& name, unsigned char const* data, unsigned long size);

    mutable std::mutex connectionMutex_;
    std::weak_ptr<RpcConnection> connection_;
    std::shared_ptr<PropertyStore> store_;
    std::string product_;
    std::string server_;
    std::atomic<int> nextRequestId_{kFirstRequestId};
};
