// Holds the pool's worker for a test.
#pragma once

#include <properties/ThreadPool.h>

#include <boost/asio/post.hpp>

#include <future>
#include <memory>

namespace proptest {

// Holds the pool's worker busy until released, so writes made meanwhile land
// in one flush however slowly the test runs.
class WorkerBlock {
public:
    WorkerBlock() {
        auto entered = std::make_shared<std::promise<void>>();
        auto done = entered->get_future();
        boost::asio::post(ThreadPool::ioContext(), [entered, gate = gate_] {
            entered->set_value();
            gate->wait();
        });
        done.wait();
    }
    ~WorkerBlock() { release(); }
    WorkerBlock(WorkerBlock const&) = delete;
    WorkerBlock& operator=(WorkerBlock const&) = delete;

    void release() {
        if (!released_) {
            released_ = true;
            open_.set_value();
        }
    }

private:
    std::promise<void> open_;
    std::shared_ptr<std::shared_future<void>> gate_ =
        std::make_shared<std::shared_future<void>>(open_.get_future());
    bool released_ = false;
};

} // namespace proptest
