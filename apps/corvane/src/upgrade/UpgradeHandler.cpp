/*
 * Unpacks an upgrade package and runs its install command. The constructor opens the package,
 * hands its descriptor to a Zip::Archive and reads the manifest from it. begin then starts one
 * worker thread, which clears stale work directories, makes a private directory, extracts and
 * checks every file the manifest lists, and launches the shell with the manifest's install command
 * on the io_context. mutex_ guards process_ and dirGuard_: the worker sets them, the exit callback
 * clears them and the destructor reads them. stopping_ lets the destructor cut extraction short
 * before it joins the worker.
 */
#include <upgrade/UpgradeHandler.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <new>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include <boost/filesystem/operations.hpp>
#include <boost/process/args.hpp>
#include <boost/process/async.hpp>
#include <boost/process/child.hpp>
#include <boost/process/exe.hpp>
#include <boost/process/extend.hpp>
#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/sha.h>

#include <base/CloseOnExec.h>
#include <base/LogEscape.h>
#include <base/Logger.h>
#include <upgrade/OnDoneGuard.h>

namespace fs = boost::filesystem;
namespace bp = boost::process;

namespace {

// Starts the name of every work directory. removeStale_ deletes any entry of the current user that
// begins with it, and begin_ appends random groups to it.
constexpr char kPrefix[] = "corvane-upgrade-";

// The target path is built here from the name's own elements, never by a
// library join that could let an absolute or climbing name escape `dir`.
fs::path targetFor(fs::path const& dir, std::string const& name) {
    // Every rejected name raises this same error, whatever the reason.
    auto invalid = [] { return std::runtime_error("Upgrade package contains an invalid path"); };
    // A NUL byte is rejected because c_str would silently cut the name short at it.
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos) {
        throw invalid();
    }
    std::vector<std::string> elements;
    std::size_t start = 0;
    // The "<=" also visits the piece after the last slash, which may be empty. For example, "a/b/"
    // yields "a", "b" and "", and the empty piece is dropped.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        std::string element = name.substr(start, end - start);
        // ".." cancels the element before it. So "a/../b" gives dir/b, while "../x" throws here
        // because nothing precedes it.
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
    // A name that reduces to nothing, such as "." or "a/..", would name dir itself.
    if (elements.empty()) {
        throw invalid();
    }
    fs::path target = dir;
    for (std::string const& element : elements) {
        target /= element;
    }
    return target;
}

// Shared by StopCheck and throwIfStopping_, so a stop gives the same message wherever it is
// noticed.
[[noreturn]] void throwStopped() {
    throw std::runtime_error("Upgrade stopped: the helper is shutting down");
}

// Lets a shutdown interrupt a long extraction between blocks.
class StopCheck : public CryptoPP::Bufferless<CryptoPP::Filter> {
public:
    // Detach makes `attachment` the next stage, and this filter takes ownership of it.
    StopCheck(std::atomic<bool> const& stopping, CryptoPP::BufferedTransformation* attachment)
        : stopping_(stopping) {
        Detach(attachment);
    }

    // Checks the flag before every block, so a stop is noticed at the next block even in the
    // middle of a file. The block is then passed on unchanged.
    std::size_t Put2(CryptoPP::byte const* data, std::size_t length, int messageEnd, bool blocking) override {
        if (stopping_) {
            throwStopped();
        }
        return Output(1, data, length, messageEnd, blocking);
    }

private:
    // A reference, so the flag must outlive the filter. In extractFiles_ it is the handler's
    // stopping_.
    std::atomic<bool> const& stopping_;
};

// Writes what it receives to a descriptor it does not own.
class DescriptorSink : public CryptoPP::Bufferless<CryptoPP::Sink> {
public:
    // path_ is a reference used only for error text, so the caller's path must outlive the sink.
    DescriptorSink(int fd, fs::path const& path) : fd_(fd), path_(path) {}

    // Loops until every byte is written: a short write continues from where it stopped, and EINTR
    // retries. Returning 0 reports that nothing is left unprocessed.
    std::size_t Put2(CryptoPP::byte const* data, std::size_t length, int, bool) override {
        while (length > 0) {
            ssize_t const written = ::write(fd_, data, length);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written < 0) {
                throw std::system_error(errno, std::system_category(), "Failed to write " + path_.string());
            }
            data += written;
            length -= static_cast<std::size_t>(written);
        }
        return 0;
    }

private:
    int fd_;
    fs::path const& path_;
};

// A cell shared with the child: it stores its pid there before any step of
// its own can fail, so that a launch the process library reports as failed
// after the fork (it forgets the pid then) is still reaped.
class ForkedPid {
public:
    // An anonymous shared mapping stays shared across fork, so the pid the child stores is visible
    // to the parent.
    ForkedPid() {
        void* const memory = ::mmap(nullptr, sizeof(std::atomic<pid_t>), PROT_READ | PROT_WRITE,
                                    MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            throw std::system_error(errno, std::system_category(), "mmap failed");
        }
        // Constructed in place with 0, meaning no child has been forked yet.
        cell_ = new (memory) std::atomic<pid_t>(0);
    }
    ~ForkedPid() { ::munmap(cell_, sizeof *cell_); }
    ForkedPid(ForkedPid const&) = delete;
    ForkedPid& operator=(ForkedPid const&) = delete;

    std::atomic<pid_t>& cell() const { return *cell_; }

    // The child has ended or is about to: it reported its failure already.
    void reap() const {
        // 0 means the fork never happened, so there is no child to wait for.
        pid_t const pid = cell_->load();
        if (pid > 0) {
            // A blocking wait, retried after a signal interrupts it; the exit status is discarded.
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }

private:
    std::atomic<pid_t>* cell_ = nullptr;
};

// The install command's side of the launch, between fork and exec: only
// async-signal-safe calls. Its standard output and error go to the log, and
// no other descriptor of the daemon (sockets, the package) reaches it.
struct InstallChild : bp::extend::handler {
    // The extraction directory as a C string. It must stay alive until exec, which is why begin_
    // keeps dirText.
    char const* dir;
    // The upgrade log descriptor, copied onto the child's standard output and error.
    int log;
    // The cell of a ForkedPid in shared memory.
    std::atomic<pid_t>* forked;

    template <typename Executor> void on_exec_setup(Executor& exec) const {
        // Stored first, before any step below can fail, so the parent can still reap the child.
        forked->store(::getpid());
        // The daemon ignores SIGPIPE, and an ignored signal stays ignored across exec.
        struct sigaction action {};
        // SIG_DFL restores the default action, so the command sees SIGPIPE as usual.
        action.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &action, nullptr);
        // Failing here ends the child: the process library's own redirection
        // and chdir would report and then run the command all the same.
        if (::chdir(dir) != 0) {
            fail(exec, "chdir failed");
        }
        if (::dup2(log, STDOUT_FILENO) < 0 || ::dup2(log, STDERR_FILENO) < 0) {
            fail(exec, "dup2 failed");
        }
        // Called after dup2, so the log copies on descriptors 1 and 2 lie below the starting
        // number.
        markCloseOnExecFrom(3);
    }

    // set_error hands the errno and reason to the parent side of the launch. _exit then ends the
    // child at once, without running the parent's exit handlers.
    template <typename Executor> [[noreturn]] static void fail(Executor& exec, char const* what) {
        exec.set_error(std::error_code(errno, std::system_category()), what);
        ::_exit(127);
    }
};

} // namespace

// Delegates with a default-constructed Paths.
UpgradeHandler::UpgradeHandler(UseCreate tag, std::string_view filename)
    : UpgradeHandler(tag, filename, Paths()) {}

// archive_ takes the descriptor that package_ has just opened, and manifest_ is read from
// archive_, so each depends on the one before it.
UpgradeHandler::UpgradeHandler(UseCreate, std::string_view filename, Paths paths)
    : package_(filename), archive_(std::make_unique<Zip::Archive>(package_.takeFile())),
      manifest_(UpgradeManifest::read(*archive_)), paths_(std::move(paths)) {
    // With an empty filename, package_ holds nothing, and the destructor skips the removal.
    filename_ = std::string(filename);
}

UpgradeHandler::~UpgradeHandler() {
    // Set before the join so the worker gives up at its next check instead of finishing the
    // extraction.
    stopping_ = true;
    if (worker_.joinable()) {
        // A thread cannot join itself, so a destructor that runs on the worker detaches it
        // instead.
        if (worker_.get_id() == std::this_thread::get_id()) {
            worker_.detach();
        } else {
            worker_.join();
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // process_ is set only while a launched command's exit has not yet been handled.
        if (process_) {
            // The command keeps running in its directory.
            if (auto guard = dirGuard_.lock()) {
                // Disarming keeps the directory for the command that still runs in it.
                guard->disarm();
            }
            // Detaching stops the bp::child destructor from terminating a command that is still
            // running.
            process_->detach();
        }
    }
    // The package is deleted only if its name still refers to the file that was opened and
    // checked.
    if (!filename_.empty() && !package_.removeIfUnchanged()) {
        CORVANE_LOG_COMPONENT(Logger::Warn, "UpgradeHandler")
            << "Upgrade package " << fs::path(logEscaped(filename_))
            << " was replaced after its checks; left in place";
    }
}

void UpgradeHandler::begin(boost::asio::io_context& io, std::function<void()> done) {
    // Only the destructor joins the worker, so any second call throws, even after the first
    // upgrade has ended.
    if (worker_.joinable()) {
        throw std::logic_error("Upgrade already begun");
    }
    // Captures this as a raw pointer: the destructor joins the worker, so the handler outlives it.
    // io must outlive the upgrade.
    worker_ = std::thread([this, &io, done = std::move(done)] {
        try {
            begin_(io, done);
        } catch (std::exception const& e) {
            // Paths in the text may hold the package's names.
            CORVANE_LOG_COMPONENT(Logger::Warn, "CorvaneServer") << logEscaped(e.what());
        }
    });
}

void UpgradeHandler::throwIfStopping_() const {
    if (stopping_) {
        throwStopped();
    }
}

UpgradeHandler::GuardPathCleaner::GuardPathCleaner(fs::path path) : path_(std::move(path)) {}

// Removes the tree only while armed. It runs when the last shared owner lets go: begin_'s local or
// the exit callback's copy.
UpgradeHandler::GuardPathCleaner::~GuardPathCleaner() {
    if (!armed_) {
        return;
    }
    try {
        CORVANE_LOG_COMPONENT(Logger::Debug, "UpgradeHandler") << "Cleaning up " << path_;
        // Errors are logged at debug level, and the destructor never lets them escape.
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
    // All entries are collected first, so removals do not disturb the directory iteration.
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(tempDir), end; it != end; ++it) {
        // rfind with position 0 checks that the name starts with kPrefix.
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
    // Made first, so any later throw still posts done as the guard unwinds. After a launch, the
    // exit callback holds a copy, and done waits until the script exits.
    auto doneGuard = std::make_shared<OnDoneGuard>(std::move(done), io);

    // An empty tempDir falls back to the system's temporary directory.
    fs::path const tempDir = paths_.tempDir.empty() ? fs::temp_directory_path() : paths_.tempDir;
    removeStale_(tempDir);
    // Each % becomes a random hex digit, 20 in all.
    fs::path const dir = tempDir / fs::unique_path(std::string(kPrefix) + "%%%%-%%%%-%%%%-%%%%-%%%%");
    if (fs::exists(dir)) {
        throw std::runtime_error("Temporary path already exists :( What were the chances?!");
    }
    // Owner only from the start, whatever the umask: other users must never
    // reach the files while they are written and run.
    if (::mkdir(dir.c_str(), 0700) != 0) {
        // EEXIST here means the name appeared between the exists check and mkdir.
        if (errno == EEXIST) {
            throw std::runtime_error("Failed to create temporary path");
        }
        throw fs::filesystem_error("boost::filesystem::create_directory", dir,
                                   boost::system::error_code(errno, boost::system::system_category()));
    }
    // Created right after mkdir, so any failure from here on removes the directory. dirGuard_ is
    // weak, so it keeps nothing alive and only lets the destructor disarm the guard.
    auto dirGuard = std::make_shared<GuardPathCleaner>(dir);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dirGuard_ = dirGuard;
    }
    // The umask may have narrowed it further.
    if (::chmod(dir.c_str(), 0700) != 0) {
        throw fs::filesystem_error("boost::filesystem::permissions", dir,
                                   boost::system::error_code(errno, boost::system::system_category()));
    }

    extractFiles_(dir);
    // Checked again after the last file, so a stop never launches the command.
    throwIfStopping_();

    std::string const log = paths_.upgradeLog.string();
    // Truncates the log for this run. fchmod sets 0644 even when the file already existed or the
    // umask narrowed it. A failure here is ignored, and the open below reports it.
    int const fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::fchmod(fd, 0644);
        ::close(fd);
    }

    CORVANE_LOG_COMPONENT(Logger::Debug, "UpgradeHandler") << "Launching upgrade script";
    std::weak_ptr<UpgradeHandler> weakSelf = weak_from_this();
    // Runs on the io_context when the script exits or its launch fails. Its copies of dirGuard and
    // doneGuard keep the directory and postpone done until then. The handler's state is cleared
    // only if the handler still exists.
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
    // Opened without O_TRUNC, because it was just truncated. O_CLOEXEC means only the dup2 copies
    // reach the command.
    UniqueFd const logFd(::open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0660));
    if (!logFd.valid()) {
        throw std::system_error(errno, std::system_category(), "Failed to open upgrade log " + log);
    }
    std::string const dirText = dir.string();
    ForkedPid const forked;
    // The {} initializes the bp::extend::handler base.
    InstallChild const setup{{}, dirText.c_str(), logFd.get(), &forked.cell()};
    std::unique_ptr<bp::child> child;
    try {
        // Runs the shell with "-c" and the install command. Passing io with on_exit makes the exit
        // arrive on the io_context.
        child = std::make_unique<bp::child>(setup, bp::exe = paths_.shell.string(),
                                            bp::args = {std::string("-c"), manifest_.installCommand}, io,
                                            bp::on_exit = onExit);
    } catch (...) {
        // If the launch throws after the fork, the child has stored its pid and is ending with
        // _exit, so waitpid cannot hang.
        forked.reap();
        throw;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    process_ = std::move(child);
}

void UpgradeHandler::extractFiles_(fs::path const& dir) {
    // emplace keeps the first record for a name that appears more than once.
    std::unordered_map<std::string, Zip::Archive::Record const*> byName;
    for (auto const& record : archive_->records) {
        byName.emplace(record.name, &record);
    }
    for (UpgradeManifest::FileDetails const& file : manifest_.files) {
        throwIfStopping_();
        // Computed before the lookup, so a malformed name is rejected before anything else is
        // checked.
        fs::path const target = targetFor(dir, file.name);
        auto const found = byName.find(file.name);
        if (found == byName.end()) {
            throw std::runtime_error("Upgrade package is missing a file defined by the manifest");
        }
        Zip::Archive::Record const& record = *found->second;
        if (record.uncompressedSize != file.size) {
            throw std::runtime_error("Upgrade package file size differs from manifest");
        }
        // 0xF000 and 0x8000 are the standard file-type mask and regular-file values of a Unix
        // mode.
        if ((record.mode & 0xF000) != 0x8000) {
            throw std::runtime_error("Upgrade package manifest points to a non-regular file");
        }
        // Creates the intermediate directories for nested names such as "bin/tool".
        fs::create_directories(target.parent_path());
        CORVANE_LOG_COMPONENT(Logger::Debug, "UpgradeHandler")
            << "Extracting '" << logEscaped(file.name) << "'";

        // Created owner-only, so the file stays private until its hash is checked and its mode
        // set.
        UniqueFd const out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!out.valid()) {
            throw std::system_error(errno, std::system_category(), "Failed to create " + target.string());
        }
        std::string digest;
        CryptoPP::SHA512 sha;
        {
            // The scope destroys the sink and the filter chain before the digest is compared. The
            // chain turns whatever reaches it into the base64 SHA-512 digest, without line breaks,
            // in `digest`.
            DescriptorSink sink(out.get(), target);
            StopCheck filter(stopping_,
                             new CryptoPP::HashFilter(
                                 sha, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(digest), false)));
            archive_->extract(record, &sink, &filter);
        }
        // The digest is compared as base64 text. On a mismatch the written file is left for the
        // directory guard to remove.
        if (digest != file.hash) {
            CORVANE_LOG_COMPONENT(Logger::Debug, "UpgradeHandler")
                << logEscaped(file.name) << " - " << digest;
            throw std::runtime_error("Upgrade - file hash does not match manifest");
        }
        // The mode bits are not covered by the signature: nothing that lets
        // other users write, or that raises privileges, comes from them.
        if (::fchmod(out.get(), record.mode & 0755) != 0) {
            throw std::runtime_error("Upgrade - failed to chmod (error" + std::to_string(errno) + ")");
        }
    }
}
