#include "UpgradeHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include <boost/filesystem/operations.hpp>
#include <boost/process/args.hpp>
#include <boost/process/async.hpp>
#include <boost/process/child.hpp>
#include <boost/process/exe.hpp>
#include <boost/process/extend.hpp>
#include <boost/process/io.hpp>
#include <cryptopp/base64.h>
#include <cryptopp/files.h>
#include <cryptopp/filters.h>
#include <cryptopp/sha.h>

#include "Logger.h"
#include "OnDoneGuard.h"

namespace fs = boost::filesystem;
namespace bp = boost::process;

namespace {

constexpr char kPrefix[] = "corvane-upgrade-";

// The target path is built here from the name's own elements, never by a
// library join that could let an absolute or climbing name escape `dir`.
fs::path targetFor(fs::path const& dir, std::string const& name) {
    auto invalid = [] { return std::runtime_error("Upgrade package contains an invalid path"); };
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos) {
        throw invalid();
    }
    std::vector<std::string> elements;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        std::string element = name.substr(start, end - start);
        if (element == "..") {
            if (elements.empty()) {
                throw invalid();
            }
            elements.pop_back();
        } else if (!element.empty() && element != ".") {
            elements.push_back(std::move(element));
        }
        start = end + 1;
    }
    if (elements.empty()) {
        throw invalid();
    }
    fs::path target = dir;
    for (std::string const& element : elements) {
        target /= element;
    }
    return target;
}

[[noreturn]] void throwStopped() {
    throw std::runtime_error("Upgrade stopped: the helper is shutting down");
}

// Lets a shutdown interrupt a long extraction between blocks.
class StopCheck : public CryptoPP::Bufferless<CryptoPP::Filter> {
public:
    StopCheck(std::atomic<bool> const& stopping, CryptoPP::BufferedTransformation* attachment)
        : stopping_(stopping) {
        Detach(attachment);
    }

    std::size_t Put2(CryptoPP::byte const* data, std::size_t length, int messageEnd, bool blocking) override {
        if (stopping_) {
            throwStopped();
        }
        return Output(1, data, length, messageEnd, blocking);
    }

private:
    std::atomic<bool> const& stopping_;
};

} // namespace

UpgradeHandler::UpgradeHandler(UseCreate tag, std::string_view filename)
    : UpgradeHandler(tag, filename, Paths()) {}

UpgradeHandler::UpgradeHandler(UseCreate, std::string_view filename, Paths paths)
    : archive_(std::make_unique<Zip::Archive>(filename)), manifest_(UpgradeManifest::read(*archive_)),
      paths_(std::move(paths)) {
    filename_ = std::string(filename);
}

UpgradeHandler::~UpgradeHandler() {
    stopping_ = true;
    if (worker_.joinable()) {
        if (worker_.get_id() == std::this_thread::get_id()) {
            worker_.detach();
        } else {
            worker_.join();
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (process_) {
            // The command keeps running in its directory.
            if (auto guard = dirGuard_.lock()) {
                guard->disarm();
            }
            process_->detach();
        }
    }
    if (!filename_.empty()) {
        ::unlink(filename_.c_str());
    }
}

void UpgradeHandler::begin(boost::asio::io_context& io, std::function<void()> done) {
    if (worker_.joinable()) {
        throw std::logic_error("Upgrade already begun");
    }
    worker_ = std::thread([this, &io, done = std::move(done)] {
        try {
            begin_(io, done);
        } catch (std::exception const& e) {
            CORVANE_LOG_COMPONENT(Logger::Warn, "CorvaneServer") << e.what();
        }
    });
}

void UpgradeHandler::throwIfStopping_() const {
    if (stopping_) {
        throwStopped();
    }
}

UpgradeHandler::GuardPathCleaner::GuardPathCleaner(fs::path path) : path_(std::move(path)) {}

UpgradeHandler::GuardPathCleaner::~GuardPathCleaner() {
    if (!armed_) {
        return;
    }
    try {
        CORVANE_LOG_COMPONENT(Logger::Debug, "UpgradeHandler") << "Cleaning up " << path_;
        fs::remove_all(path_);
    } catch (std::exception const& e) {
        try {
            CORVANE_LOG_COMPONENT(Logger::Debug, "UpgradeHandler")
                << "Failed to clean up temporary directory - " << e.what();
        } catch (...) {
        }
    }
}

void UpgradeHandler::removeStale_(fs::path const& tempDir) {
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(tempDir), end; it != end; ++it) {
        if (it->path().filename().string().rfind(kPrefix, 0) == 0) {
            stale.push_back(it->path());
        }
    }
    uid_t const self = ::geteuid();
    for (fs::path const& path : stale) {
        // Only our own entries, and a link is removed, never followed.
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || info.st_uid != self) {
            continue;
        }
        fs::remove_all(path);
        CORVANE_LOG_COMPONENT(Logger::Debug, "UpgradeHandler") << "Removing stale " << path.filename();
    }
}

void UpgradeHandler::begin_(boost::asio::io_context& io, std::function<void()> done) {
    auto doneGuard = std::make_shared<OnDoneGuard>(std::move(done), io);

    fs::path const tempDir = paths_.tempDir.empty() ? fs::temp_directory_path() : paths_.tempDir;
    removeStale_(tempDir);
    fs::path const dir = tempDir / fs::unique_path(std::string(kPrefix) + "%%%%-%%%%-%%%%-%%%%-%%%%");
    if (fs::exists(dir)) {
        throw std::runtime_error("Temporary path already exists :( What were the chances?!");
    }
    if (!fs::create_directory(dir)) {
        throw std::runtime_error("Failed to create temporary path");
    }
    auto dirGuard = std::make_shared<GuardPathCleaner>(dir);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dirGuard_ = dirGuard;
    }

    extractFiles_(dir);
    throwIfStopping_();

    std::string const log = paths_.upgradeLog.string();
    int const fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::fchmod(fd, 0644);
        ::close(fd);
    }

    CORVANE_LOG_COMPONENT(Logger::Debug, "UpgradeHandler") << "Launching upgrade script";
    std::weak_ptr<UpgradeHandler> weakSelf = weak_from_this();
    auto onExit = [weakSelf, dirGuard, doneGuard](int exitCode, std::error_code const& error) {
        if (auto self = weakSelf.lock()) {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->dirGuard_.reset();
            self->process_.reset();
        }
        if (error) {
            CORVANE_LOG_COMPONENT(Logger::Warn, "UpgradeHandler")
                << "Failed to launch upgrade script - " << error.message() << " (" << error.category().name()
                << ":" << error.value() << ")";
        } else {
            CORVANE_LOG_COMPONENT(Logger::Debug, "UpgradeHandler") << "Upgrade script exited " << exitCode;
        }
    };
    // Opened here rather than by the process library: its child would report
    // a failed redirection or chdir and then run the command all the same.
    int const logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0660);
    if (logFd < 0) {
        throw std::system_error(errno, std::system_category(), "Failed to open upgrade log " + log);
    }
    std::unique_ptr<FILE, int (*)(FILE*)> logFile(::fdopen(logFd, "w"), &::fclose);
    if (!logFile) {
        ::close(logFd);
        throw std::system_error(errno, std::system_category(), "Failed to open upgrade log " + log);
    }
    std::string const dirText = dir.string();
    auto setup = [&dirText](auto& exec) {
        // The daemon ignores SIGPIPE, and an ignored signal stays ignored across exec.
        ::signal(SIGPIPE, SIG_DFL);
        if (::chdir(dirText.c_str()) != 0) {
            exec.set_error(std::error_code(errno, std::system_category()), "chdir failed");
            ::_exit(127);
        }
    };
    auto child = std::make_unique<bp::child>(bp::exe = "/bin/sh",
                                             bp::args = {std::string("-c"), manifest_.installCommand},
                                             (bp::std_out & bp::std_err) > logFile.get(), io,
                                             bp::on_exit = onExit, bp::extend::on_exec_setup = setup);
    std::lock_guard<std::mutex> lock(mutex_);
    process_ = std::move(child);
}

void UpgradeHandler::extractFiles_(fs::path const& dir) {
    std::unordered_map<std::string, Zip::Archive::Record const*> byName;
    for (auto const& record : archive_->records) {
        byName.emplace(record.name, &record);
    }
    for (UpgradeManifest::FileDetails const& file : manifest_.files) {
        throwIfStopping_();
        fs::path const target = targetFor(dir, file.name);
        auto const found = byName.find(file.name);
        if (found == byName.end()) {
            throw std::runtime_error("Upgrade package is missing a file defined by the manifest");
        }
        Zip::Archive::Record const& record = *found->second;
        if (record.uncompressedSize != file.size) {
            throw std::runtime_error("Upgrade package file size differs from manifest");
        }
        if ((record.mode & 0xF000) != 0x8000) {
            throw std::runtime_error("Upgrade package manifest points to a non-regular file");
        }
        fs::create_directories(target.parent_path());
        CORVANE_LOG_COMPONENT(Logger::Debug, "UpgradeHandler") << "Extracting '" << file.name << "'";

        std::string digest;
        CryptoPP::SHA512 sha;
        {
            CryptoPP::FileSink sink(target.c_str(), true);
            StopCheck filter(stopping_,
                             new CryptoPP::HashFilter(
                                 sha, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(digest), false)));
            archive_->extract(record, &sink, &filter);
        }
        if (digest != file.hash) {
            CORVANE_LOG_COMPONENT(Logger::Debug, "UpgradeHandler") << file.name << " - " << digest;
            throw std::runtime_error("Upgrade - file hash does not match manifest");
        }
        if (::chmod(target.c_str(), record.mode & 07777) != 0) {
            throw std::runtime_error("Upgrade - failed to chmod (error" + std::to_string(errno) + ")");
        }
    }
}
