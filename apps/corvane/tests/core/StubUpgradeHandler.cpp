// Stands in for the real upgrade handler in the server's slot test: packages
// are judged by their file name alone.
#include <upgrade/UpgradeHandler.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <boost/asio/post.hpp>
#include <boost/process/child.hpp>

UpgradeHandler::UpgradeHandler(UseCreate, std::string_view filename, Paths paths) : paths_(std::move(paths)) {
    if (filename == "rejected.zip")
        throw std::runtime_error("Upgrade package is not signed correctly");
    filename_ = std::string(filename);
}

UpgradeHandler::~UpgradeHandler() = default;

// "nothread.zip" fails to start as a real handler does when no thread can be
// made; any other package ends at once.
void UpgradeHandler::begin(boost::asio::io_context& io, std::function<void()> done) {
    if (filename_ == "nothread.zip")
        throw std::system_error(EAGAIN, std::generic_category());
    boost::asio::post(io, std::move(done));
}
