#include <upgrade/OnDoneGuard.h>

#include <exception>

#include <boost/asio/post.hpp>

OnDoneGuard::OnDoneGuard(std::function<void()> done, boost::asio::io_context& io)
    : done_(std::move(done)), io_(io) {}

OnDoneGuard::~OnDoneGuard() {
    if (!done_) {
        return;
    }
    try {
        boost::asio::post(io_, [done = std::move(done_)] {
            try {
                done();
            } catch (std::exception const&) {
            }
        });
    } catch (std::exception const&) {
        // Out of memory while unwinding: nothing sensible is left to do.
    }
}
