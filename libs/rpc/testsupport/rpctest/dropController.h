#pragma once

#include <rpc/RpcConnection.h>
#include <rpc/RpcController.h>

#include <proptest/meetPoolThread.h>
#include <testkit/Eventually.h>

#include <gtest/gtest.h>

#include <memory>

namespace rpctest {

// Drops the controller and returns once it, its connection and the pool
// thread's last work on them are gone: the link's last handlers run on the
// pool and log as they go, so a log capture or store may go only after.
inline void dropController(std::shared_ptr<RpcController>& controller) {
    std::weak_ptr<RpcController> const closing = controller;
    std::weak_ptr<RpcConnection> const link = controller ? controller->connection() : nullptr;
    controller.reset();
    EXPECT_TRUE(testkit::eventually([&] { return closing.expired() && link.expired(); }));
    proptest::meetPoolThread();
}

} // namespace rpctest
