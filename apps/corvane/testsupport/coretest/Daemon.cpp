/*
 * Gives tests two probes of a daemon: a bounded poll of a condition at a 20 ms step, handed to
 * testkit::eventually, and a one-shot "ping" request over an RPC socket.
 */
#include <coretest/Daemon.h>

#include <boost/asio/io_context.hpp>

#include <rpc/RpcClient.h>
#include <testkit/Eventually.h>

#include <memory>

namespace coretest {

bool waitUntil(std::function<bool()> const& done, std::chrono::milliseconds bound) {
    return testkit::eventually(done, bound, std::chrono::milliseconds(20));
}

bool answersPing(std::string const& socket) {
    try {
        boost::asio::io_context io;
        auto client = std::make_shared<RpcClient>(RpcClient::UseCreate{}, io, socket);
        auto const result = client->send("ping", RapidJsonExt::ValueRef());
        // Only a present string reply equal to "pong" counts; a missing or non-string result is
        // false, and so is any std::exception thrown while connecting or sending.
        return result.present() && result->IsString() && std::string(result->GetString()) == "pong";
    } catch (std::exception const&) {
        return false;
    }
}

} // namespace coretest
