/*
 * Starts an RpcServer on a socket in a temporary directory, registers fixed test methods, lets the
 * caller add more, then runs its io_context on a thread until stop or destruction.
 */
#include <rpctest/ServerHarness.h>

#include <stdexcept>

#include <base/JsonRpc.h>

namespace rpctest {

ServerHarness::ServerHarness(std::function<void(RpcServer&)> const& configure)
    : socketPath_(dir_.file("rpc.sok")), io_(std::make_unique<boost::asio::io_context>()) {
    server_ = std::make_shared<RpcServer>(RpcServer::UseCreate{}, *io_, socketPath_);
    server_->addMethod("ping", [](RapidJsonExt::ValueRef) { return RapidJsonExt::makeValueRef("pong"); });
    server_->addMethod("echo", [](RapidJsonExt::ValueRef params) { return params; });
    server_->addMethod(
        "fail", [](RapidJsonExt::ValueRef) -> RapidJsonExt::ValueRef { throw std::runtime_error("boom"); });
    server_->addMethod("code", [](RapidJsonExt::ValueRef) -> RapidJsonExt::ValueRef {
        throw JsonRpc::Exception(JsonRpc::ErrorCode::InvalidParams, "Missing filename string");
    });
    server_->addMethod("big", [](RapidJsonExt::ValueRef) {
        return RapidJsonExt::makeValueRef(boost::string_view(std::string(65000, 'x')));
    });
    // configure runs before begin, so methods it adds are already registered when the server
    // begins.
    if (configure)
        configure(*server_);
    server_->begin();
    thread_ = std::thread([io = io_.get()] { io->run(); });
}

ServerHarness::~ServerHarness() {
    stop();
}

void ServerHarness::stop() {
    if (!io_)
        return;
    // Stopping the loop first lets join return. The server, built on *io_, is released before the
    // context, and the null io_ makes later calls return at once.
    io_->stop();
    thread_.join();
    server_.reset();
    io_.reset();
}

} // namespace rpctest
