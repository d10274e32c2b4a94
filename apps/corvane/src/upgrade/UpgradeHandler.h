#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/filesystem/path.hpp>

#include <upgrade/PackageFile.h>
#include <upgrade/UpgradeManifest.h>
#include <upgrade/ZipArchive.h>

namespace boost::process {
class child;
} // namespace boost::process

// One checked upgrade package: constructing it checks the package; begin()
// extracts its files on a worker thread and runs its install command.
//
// Create only with std::make_shared<UpgradeHandler>(UpgradeHandler::UseCreate{}, ...).
// Construction, begin() and destruction belong to the event-loop thread.
class UpgradeHandler : public std::enable_shared_from_this<UpgradeHandler> {
public:
    struct UseCreate {
        explicit UseCreate() = default;
    };

    // Where an upgrade writes, and the shell that runs the install command.
    // Tests point these into a temporary tree.
    struct Paths {
        boost::filesystem::path tempDir; // empty: the system's temporary directory
        boost::filesystem::path upgradeLog = "/var/log/corvane-upgrade.log";
        boost::filesystem::path shell = "/bin/sh";
    };

    // Removes its directory (recursively) when the last owner lets go, unless disarmed.
    class GuardPathCleaner {
    public:
        explicit GuardPathCleaner(boost::filesystem::path path);
        ~GuardPathCleaner();
        GuardPathCleaner(GuardPathCleaner const&) = delete;
        GuardPathCleaner& operator=(GuardPathCleaner const&) = delete;

        void disarm() { armed_ = false; }

    private:
        boost::filesystem::path path_;
        std::atomic<bool> armed_{true};
    };

    // Opens the package at `filename` once (PackageFile: a regular file, no
    // NUL in the name) and checks its manifest completely
    // (UpgradeManifest::read); throws on the first failed check
    // (std::runtime_error with its text, Zip::Exception, the parser's error).
    // Nothing is written or logged. The package is read only through the
    // descriptor opened here.
    UpgradeHandler(UseCreate, std::string_view filename);
    UpgradeHandler(UseCreate, std::string_view filename, Paths paths);

    // Joins the worker (asking it to stop first), leaves a still running
    // install command and its directory alone, and, once the package had
    // passed its checks, deletes the package file if its name still refers
    // to the file that was checked (otherwise it is left, with a warning).
    ~UpgradeHandler();

    UpgradeHandler(UpgradeHandler const&) = delete;
    UpgradeHandler& operator=(UpgradeHandler const&) = delete;

    // Starts the upgrade on a worker thread and returns. `done` is posted to
    // `io` exactly once when the upgrade has ended (install command exited, or
    // extraction or launch failed). Call once. `io` must outlive the handler.
    // Files go into a fresh directory of mode 0700 with their archive
    // permissions masked with 0755; the install command runs there with only
    // the standard descriptors, its output and errors going to the log.
    // Throws std::system_error when no thread can be started (then `done` is
    // never called).
    void begin(boost::asio::io_context& io, std::function<void()> done);

    std::vector<UpgradeManifest::FileDetails> const& files() const { return manifest_.files; }
    std::string const& installCommand() const { return manifest_.installCommand; }

private:
    void begin_(boost::asio::io_context& io, std::function<void()> done);
    void removeStale_(boost::filesystem::path const& tempDir);
    void extractFiles_(boost::filesystem::path const& dir);
    void throwIfStopping_() const;

    PackageFile package_;
    std::unique_ptr<Zip::Archive> archive_;
    UpgradeManifest manifest_;
    std::string filename_;
    Paths paths_;

    // Written by the worker, reset by the exit handler and the destructor.
    std::unique_ptr<boost::process::child> process_;
    std::weak_ptr<GuardPathCleaner> dirGuard_;
    std::mutex mutex_;

    // The worker never outlives the handler, so it never posts to a loop that
    // is gone: the destructor asks it to stop and joins it.
    std::atomic<bool> stopping_{false};
    std::thread worker_;
};
