/*
 * Keeps one server connection alive at a time. start() checks the server text and makes the first
 * attempt. beginRpc_() builds an RpcConnection whose custom Deleter runs when its last owner lets
 * go, and that Deleter schedules beginRpc_() again one second later through a weak reference. The
 * controller holds only a weak pointer to the connection, guarded by connectionMutex_, so the
 * coroutine and the senders decide how long it lives. Senders use whatever connection is current
 * and drop their message when there is none.
 */
#include <rpc/RpcController.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <sstream>
#include <string_view>
#include <system_error>

#include <boost/asio/steady_timer.hpp>
#include <zarn/logger/logger>

#include <properties/ThreadPool.h>

namespace {

constexpr uint16_t kDefaultPort = 56004;

// What a `server` text that names no endpoint throws; start-up ends with its text.
std::system_error invalidServer() {
    return std::system_error(EINVAL, std::system_category());
}

// The text after the ':' must be the whole port, a decimal number from 1 to
// 65535: blanks, a sign, trailing bytes or a number out of range would
// otherwise reach some other port without a word.
uint16_t portOf(std::string_view text) {
    uint16_t port = 0;
    // from_chars on uint16_t rejects a leading sign or blank and reports result_out_of_range for
    // "70000"; an empty text after ':' fails as invalid_argument.
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // Example: "80x" stops at 'x', so end misses the text's end and the call throws; "0" parses
    // but port 0 is refused.
    if (error != std::errc() || end != text.data() + text.size() || port == 0)
        throw invalidServer();
    return port;
}

} // namespace

// Runs when the last shared_ptr to a connection goes away, whoever held it. It logs a lost link
// only if the connection had connected, frees it, then asks for the next attempt if the controller
// still exists.
struct RpcController::Deleter {
    std::weak_ptr<RpcController> controller;

    void operator()(RpcConnection* connection) const {
        if (connection->connected)
            BOOST_LOG_SEV(my_logger::get(), Logger::verbose) << [&] {
                std::ostringstream s;
                connection->logPrefix(s);
                return s.str();
            }() << "Lost connection to server";
        delete connection;
        // During or after ~RpcController the weak pointer no longer locks, so a dying controller
        // starts no new attempt.
        if (auto c = controller.lock())
            c->scheduleReconnect_();
    }
};

RpcController::RpcController(UseStart, std::shared_ptr<PropertyStore> store, std::string product,
                             std::string server)
    : store_(std::move(store)), product_(std::move(product)), server_(std::move(server)) {}

std::shared_ptr<RpcController> RpcController::start(std::shared_ptr<PropertyStore> store, std::string product,
                                                    std::string server) {
    // make_shared needs a public constructor; the private UseStart tag keeps other callers from
    // using it.
    auto controller =
        std::make_shared<RpcController>(UseStart{}, std::move(store), std::move(product), std::move(server));
    BOOST_LOG_SEV(my_logger::get(), Logger::verbose) << "[RPC] Initiating connection";
    // Must come after make_shared, because beginRpc_ calls weak_from_this, which is empty until a
    // shared_ptr owns the object; a bad server text throws here, before the controller is
    // returned.
    controller->beginRpc_();
    return controller;
}

RpcController::~RpcController() {
    if (auto c = connection()) {
        // A destructor must not throw, so any failure to close is swallowed.
        try {
            c->close();
        } catch (std::exception const&) {
        }
    }
}

boost::asio::ip::tcp::endpoint RpcController::endpointFor(std::string const& server) {
    std::size_t const colon = server.find(':');
    uint16_t const port =
        colon == std::string::npos ? kDefaultPort : portOf(std::string_view(server).substr(colon + 1));
    std::string const host = server.substr(0, colon);
    if (host.empty())
        return {boost::asio::ip::address_v4::loopback(), port};
    boost::system::error_code ec;
    // Only dotted IPv4 is accepted; a host name such as "localhost" sets ec and throws.
    auto address = boost::asio::ip::make_address_v4(host, ec);
    if (ec)
        throw invalidServer();
    return {address, port};
}

std::shared_ptr<RpcConnection> RpcController::connection() const {
    // The lock covers the weak_ptr itself, which beginRpc_ replaces on a pool thread while other
    // threads read it.
    std::lock_guard<std::mutex> lock(connectionMutex_);
    return connection_.lock();
}

void RpcController::beginRpc_() {
    // Resolved before anything is built, so a bad server text throws without leaving a connection
    // behind.
    auto const endpoint = endpointFor(server_);
    std::weak_ptr<RpcController> weak = weak_from_this();
    // The controller keeps only connection_ (weak); the coroutine's capture below keeps the
    // connection alive, and once every holder lets go the Deleter logs, frees and reconnects.
    std::shared_ptr<RpcConnection> connection(
        new RpcConnection(std::weak_ptr<RpcController>(weak), ThreadPool::ioContext(), store_),
        Deleter{weak});
    {
        // Published before the coroutine starts, so connection() already returns it while the
        // connect is in progress.
        std::lock_guard<std::mutex> lock(connectionMutex_);
        connection_ = connection;
    }
    Await::spawn(ThreadPool::ioContext().get_executor(),
                 [connection, endpoint, product = product_](Await await) mutable {
                     try {
                         connection->asyncConnect(await, endpoint);
                         connection->onConnected(await, product);
                     } catch (std::exception const& e) {
                         BOOST_LOG_SEV(my_logger::get(), Logger::verbose)
                             << "[RPC] Failed to connect to " << endpoint << " - " << e.what();
                         // When the coroutine ends, its captured pointer goes; if nothing else
                         // holds the connection, the Deleter then schedules the next attempt.
                         connection->close();
                     }
                 });
}

void RpcController::scheduleReconnect_() {
    // The handler's capture owns the timer, so it lives until the wait completes.
    auto timer =
        std::make_shared<boost::asio::steady_timer>(ThreadPool::ioContext(), std::chrono::seconds(1));
    std::weak_ptr<RpcController> weak = weak_from_this();
    timer->async_wait([timer, weak](boost::system::error_code const& ec) {
        // A cancelled or failed wait ends the cycle without another attempt.
        if (ec)
            return;
        auto controller = weak.lock();
        // A controller destroyed during the one-second wait stops the retries here.
        if (!controller)
            return;
        try {
            controller->beginRpc_();
        } catch (std::exception const& e) {
            BOOST_LOG_SEV(my_logger::get(), Logger::error) << "[RPC] Reconnect failed - " << e.what();
            // beginRpc_ can throw before any connection exists, so no Deleter would run;
            // rescheduling here keeps the one-second retries going.
            controller->scheduleReconnect_();
        }
    });
}

void RpcController::sendMessage(std::shared_ptr<RpcMessage const> message) {
    auto c = connection();
    if (!c)
        return;
    // The reply is only logged: an error is rethrown to get its text, and a result is printed at
    // debug severity.
    c->send(std::move(message), [](std::exception_ptr error, MsgPackObject const& result) {
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (std::exception const& e) {
                BOOST_LOG_SEV(my_logger::get(), Logger::error) << "Received error - " << e.what();
            }
            return;
        }
        BOOST_LOG_SEV(my_logger::get(), Logger::debug) << "=> " << result.object;
    });
}

void RpcController::sendPreviewBytes_(std::string const& name, unsigned char const* data,
                                      unsigned long size) {
    auto c = connection();
    if (!c || !c->previewsEnabled)
        return;
    // No id makes this a notification; params is a one-pair map {name: bytes} with the bytes
    // packed as bin.
    auto message = std::make_shared<RpcMessage>(std::nullopt, "preview");
    message->params.pack_map(1);
    RpcMessage::packString(message->params, name);
    RpcMessage::packBinary(message->params, data, size);
    c->enqueueLatest_(message);
}

int RpcController::takeRequestId() {
    int id = nextRequestId_.load();
    // Compare-and-swap retries until this caller's id is the one replaced, so concurrent callers
    // never share an id before wrap-around; from 99999 the stored next id becomes 3 while 99999 is
    // returned.
    while (!nextRequestId_.compare_exchange_weak(id, id + 1 > kLastRequestId ? kFirstRequestId : id + 1)) {
    }
    return id;
}

void RpcController::onFactoryDefaults() {
    BOOST_LOG_SEV(my_logger::get(), Logger::notice) << "[RPC] onFactoryDefaults";
    // Only the flag is set here; acting on it is left to whoever reads factoryDefaultsRequested.
    factoryDefaultsRequested = true;
}
