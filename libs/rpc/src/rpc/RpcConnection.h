#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <properties/PropertyStore.h>
#include <rpc/RpcConnectionBase.h>

class RpcController;

// The program's end of the link: the handshake ("state", and "version" for
// the product vantis) and the server's methods ("update" merges into the
// store, "factoryDefaults" tells the controller, "preview" is ignored).
class RpcConnection : public RpcConnectionBase {
public:
    static constexpr int32_t kStateId = 1;
    static constexpr int32_t kVersionId = 2;

    RpcConnection(std::weak_ptr<RpcController>&& controller, boost::asio::io_context& io,
                  std::shared_ptr<PropertyStore> const& store);
    ~RpcConnection() override;

    // Inside the connect coroutine, right after the connect: starts reading,
    // merges the server's state (and version), then sets `connected` and, for
    // products other than vantis, `previewsEnabled`. Throws what its steps
    // throw (error replies, "Connection closed", "Object is not a map", ...).
    void onConnected(Await& await, std::string const& product);

    std::atomic<bool> connected{false};
    std::atomic<bool> previewsEnabled{false};

protected:
    void onMethod(std::optional<int32_t> id, std::string const& method,
                  std::optional<MsgPackObject> const& params, bool encrypted) override;

private:
    std::weak_ptr<RpcController> controller_;
    std::shared_ptr<PropertyStore> store_;
};
