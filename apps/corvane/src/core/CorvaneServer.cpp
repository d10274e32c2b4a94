/*
 * Sets up the daemon: the constructor clears a stale socket and creates the RPC server on the
 * event loop, and begin() wires signals and methods before running that loop on the calling
 * thread. Every handler reaches the server through a weak pointer, so a pending signal wait or
 * request never keeps it alive, and begin() needs the object to be owned by a shared_ptr already.
 * The upgrade slot activeUpgrade_ is shared between rpcUpgrade_ and the upgrade's done call: it is
 * filled before the handler starts and emptied when the upgrade ends or fails to start.
 */
#include <core/CorvaneServer.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <string_view>

#include <boost/system/system_error.hpp>

#include <base/JsonRpc.h>
#include <base/LogEscape.h>
#include <base/Logger.h>
#include <core/CorvaneVersion.h>
#include <rpc/RpcServer.h>

namespace {

// A socket left by an earlier run would make binding fail. Anything else at
// the path is somebody's file: it stays, and binding reports the clash.
void removeStaleSocket(std::string const& path) {
    // lstat rather than stat: a symlink pointing at a socket is itself no socket, so the link
    // stays and only a real socket is unlinked.
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
        ::unlink(path.c_str());
}

} // namespace

CorvaneServer::CorvaneServer(UseCreate, std::string const& socketPath)
    : CorvaneServer(UseCreate{}, socketPath, Settings{}) {}

CorvaneServer::CorvaneServer(UseCreate, std::string const& socketPath, Settings settings)
    : network_(std::move(settings.network)), upgradePaths_(std::move(settings.upgrade)) {
    removeStaleSocket(socketPath);
    rpcServer_ = std::make_shared<RpcServer>(RpcServer::UseCreate{}, io_, socketPath);
}

CorvaneServer::~CorvaneServer() {
    // The upgrade's worker posts to io_, so it must go before the loop does.
    activeUpgrade_.reset();
    rpcServer_.reset();
}

int CorvaneServer::begin() {
    // For the version "0.00.1" the banner is "Corvane v0.00.1", 15 characters, underlined by 15
    // '='.
    std::string const banner = std::string("Corvane v") + kCorvaneVersion;
    CORVANE_LOG(Logger::Info) << banner;
    CORVANE_LOG(Logger::Info) << std::string(banner.size(), '=');

    // On the heap so that its ownership can move into the wait handler.
    auto signals = std::make_unique<boost::asio::signal_set>(io_);
    for (int const signal : {SIGHUP, SIGINT, SIGTERM}) {
        boost::system::error_code error;
        // The error_code form lets a failure carry the "add" context in the thrown system_error.
        signals->add(signal, error);
        if (error)
            throw boost::system::system_error(error, "add");
    }
    beginSignals_(std::move(signals));
    registerRpcMethods_();
    rpcServer_->begin();
    // Returns once stop() is called from the signal handler or no work remains.
    io_.run();
    return 0;
}

void CorvaneServer::beginSignals_(std::unique_ptr<boost::asio::signal_set>&& signals) {
    std::weak_ptr<CorvaneServer> weak = shared_from_this();
    boost::asio::signal_set& set = *signals;
    // The set travels with the pending wait: once no wait is pending (after
    // SIGINT/SIGTERM, or at teardown) it is gone and the defaults return.
    set.async_wait(
        [weak, signals = std::move(signals)](boost::system::error_code const& error, int signal) mutable {
            if (error)
                return;
            auto self = weak.lock();
            if (!self)
                return;
            CORVANE_LOG_COMPONENT(Logger::Debug, "CorvaneServer") << "Signal " << signal;
            if (signal == SIGINT || signal == SIGTERM) {
                CORVANE_LOG_COMPONENT(Logger::Info, "CorvaneServer") << "Exiting (signal " << signal << ")";
                self->io_.stop();
                return;
            }
            // SIGHUP is only logged; the same set is armed again, so it stays caught.
            self->beginSignals_(std::move(signals));
        });
}

void CorvaneServer::registerRpcMethods_() {
    std::weak_ptr<CorvaneServer> weak = shared_from_this();
    rpcServer_->addMethod("ipAddress", [weak](RapidJsonExt::ValueRef params) {
        auto self = weak.lock();
        if (!self)
            throw std::runtime_error("Internal server error");
        return self->rpcIpAddress_(std::move(params));
    });
    // Needs no server state, so it captures nothing.
    rpcServer_->addMethod("ping", [](RapidJsonExt::ValueRef) { return RapidJsonExt::makeValueRef("pong"); });
    rpcServer_->addMethod("upgrade", [weak](RapidJsonExt::ValueRef params) {
        auto self = weak.lock();
        if (!self)
            throw std::runtime_error("Internal server error");
        return self->rpcUpgrade_(std::move(params));
    });
}

RapidJsonExt::ValueRef CorvaneServer::rpcUpgrade_(RapidJsonExt::ValueRef params) {
    // One upgrade at a time: the slot stays filled until the done call or a failed start empties
    // it.
    if (activeUpgrade_)
        throw std::runtime_error("An upgrade is already in progress");
    RapidJsonExt::ValueRef const filename = params.get("filename");
    if (!filename.present() || !filename->IsString())
        throw JsonRpc::Exception(JsonRpc::ErrorCode::InvalidParams, "Missing filename string");
    // Built with the explicit length, so a name with an embedded NUL is not cut short.
    std::string_view const name(filename->GetString(), filename->GetStringLength());

    auto handler = std::make_shared<UpgradeHandler>(UpgradeHandler::UseCreate{}, name, upgradePaths_);
    CORVANE_LOG_COMPONENT(Logger::Info, "CorvaneServer") << "Begin upgrade " << logEscaped(name);
    // Filled before begin, so a done call made during begin finds the handler in the slot and
    // clears it, instead of the handler being stored afterwards.
    activeUpgrade_ = handler;

    std::weak_ptr<CorvaneServer> weak = shared_from_this();
    try {
        handler->begin(io_, [weak] {
            if (auto self = weak.lock())
                self->activeUpgrade_.reset();
            CORVANE_LOG_COMPONENT(Logger::Debug, "CorvaneServer") << "Done upgrade";
        });
    } catch (...) {
        // Nothing started, so no done call will ever free the slot.
        activeUpgrade_.reset();
        throw;
    }
    // Answers at once; the upgrade goes on in the background and ends through the done call.
    return RapidJsonExt::makeValueRef("Upgrade started");
}

RapidJsonExt::ValueRef CorvaneServer::rpcIpAddress_(RapidJsonExt::ValueRef params) {
    return network_.configure(std::move(params));
}
