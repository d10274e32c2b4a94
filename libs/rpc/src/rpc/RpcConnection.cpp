/*
 * Drives the program's side of the link on top of the base transport. After a connect, onConnected
 * starts the read loop, then awaits the server's state (and, for vantis, its version) and applies
 * each to the property store's root. From then on, the server's methods arrive through onMethod on
 * the event loop and are applied to the same store or handed to the controller.
 */
#include <rpc/RpcConnection.h>

#include <zarn/logger/logger>

#include <rpc/RpcController.h>
#include <rpc/applyRpcUpdate.h>
#include <rpc/isVantis.h>

namespace {

std::shared_ptr<RpcMessage const> handshakeRequest(int32_t id, char const* method) {
    auto m = std::make_shared<RpcMessage>(id, method);
    m->head.pack_map(0);
    return m;
}

} // namespace

RpcConnection::RpcConnection(std::weak_ptr<RpcController>&& controller, boost::asio::io_context& io,
                             std::shared_ptr<PropertyStore> const& store)
    : RpcConnectionBase(io), controller_(std::move(controller)), store_(store) {}

// Runs before the base destructor, which closes the link and fails pending callbacks, so the store
// and the controller are released first.
RpcConnection::~RpcConnection() {
    store_.reset();
    controller_.reset();
}

void RpcConnection::onConnected(Await& await, std::string const& product) {
    // The address is read (on the socket's strand, which a log statement cannot
    // wait for) only when the line is written.
    if (Logger::verbose <= Logger::threshold_.load()) {
        auto const address = remoteAddress(await);
        BOOST_LOG_SEV(my_logger::get(), Logger::verbose)
            << prefix_() << "Connected to server (" << address.to_string() << ")";
    }
    // Reading must start before the first request, because replies reach their callbacks only
    // through the read loop; otherwise the awaits below would not return.
    beginRead_();

    MsgPackObject state = asyncSendMessageExpectReply(await, handshakeRequest(kStateId, "state"));
    IntrusivePtr<Property> root = store_->root;
    applyRpcUpdate(root, state.object, ChangeOrigin::program);

    if (isVantis(product)) {
        MsgPackObject version = asyncSendMessageExpectReply(await, handshakeRequest(kVersionId, "version"));
        IntrusivePtr<Property> node = root->getOrCreateChild("version", IntrusivePtr<PropertyDataBase>());
        applyRpcUpdate(node, version.object, ChangeOrigin::program);
        previewsEnabled = false;
    } else {
        previewsEnabled = true;
    }
    // Set only once every step above has succeeded, so a throw leaves it false.
    connected = true;
}

void RpcConnection::onMethod(std::optional<int32_t>, std::string const& method,
                             std::optional<MsgPackObject> const& params, bool) {
    // An "update" without params falls through to the last branch and is logged as unsupported;
    // the id and the encrypted flag are not used.
    if (method == "update" && params) {
        IntrusivePtr<Property> root = store_->root;
        applyRpcUpdate(root, params->object, ChangeOrigin::program);
    } else if (method == "preview") {
    } else if (method == "factoryDefaults") {
        if (auto controller = controller_.lock())
            controller->onFactoryDefaults();
    } else {
        BOOST_LOG_SEV(my_logger::get(), Logger::verbose)
            << prefix_() << "Unsupported method '" << method << "'";
    }
}
