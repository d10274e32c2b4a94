#include <network/RunCommand.h>

#include <base/CloseOnExec.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/process/args.hpp>
#include <boost/process/async_pipe.hpp>
#include <boost/process/child.hpp>
#include <boost/process/exe.hpp>
#include <boost/process/extend.hpp>
#include <boost/process/io.hpp>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace bp = boost::process;

namespace {

// Applied in the child between fork and exec. The process library's own
// signal property would set the parent's SIGCHLD to its default afterwards,
// and an upgrade's install command is noticed through SIGCHLD, so only the
// child is touched here. The tool gets no descriptor of the daemon beyond
// its standard ones (dhcpcd keeps what it inherits for its whole life).
// Only async-signal-safe calls.
struct ChildSetup : bp::extend::handler {
    template <typename Executor> void on_exec_setup(Executor&) const {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGCHLD, &action, nullptr);
        ::sigaction(SIGPIPE, &action, nullptr);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGCHLD);
        sigaddset(&set, SIGPIPE);
        ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
        markCloseOnExecFrom(3);
    }
};

// Blocks SIGPIPE on this thread while the input is written, and discards the
// one the write raised, so a program that ends without reading cannot kill
// the daemon and no disposition changes.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&pipeSet_);
        sigaddset(&pipeSet_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSet_, &previous_);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    }

    ~SigpipeBlock() {
        if (!wasPending_) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                timespec const noWait{0, 0};
                while (sigtimedwait(&pipeSet_, nullptr, &noWait) < 0 && errno == EINTR) {
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }

    SigpipeBlock(SigpipeBlock const&) = delete;
    SigpipeBlock& operator=(SigpipeBlock const&) = delete;

private:
    sigset_t pipeSet_;
    sigset_t previous_;
    bool wasPending_ = false;
};

void runPlain(std::string const& program, std::vector<std::string> const& args) {
    bp::child child(bp::exe = program, bp::args = args, ChildSetup{});
    std::error_code ignored;
    child.wait(ignored);
}

// The pipe is made here rather than by the library's buffer redirection: that
// one registers a SIGCHLD set on the loop, which resets the disposition of
// SIGCHLD to its default when the loop goes.
void runWithInput(std::string const& program, std::vector<std::string> const& args, StdinItem const& item) {
    boost::asio::io_context loop;
    bp::async_pipe pipe(loop);
    // The write may raise SIGPIPE as soon as the child exists.
    SigpipeBlock const sigpipeBlock;
    bp::child child(bp::exe = program, bp::args = args, bp::std_in < pipe, ChildSetup{});
    // Closing the write end gives the program the end of its input.
    boost::asio::async_write(pipe, item.buf, [&pipe](boost::system::error_code const&, std::size_t) {
        boost::system::error_code ignored;
        pipe.close(ignored);
    });
    loop.run();
    std::error_code ec;
    bool const running = child.running(ec);
    if (ec && ec.value() != ECHILD)
        throw bp::process_error(ec, "running error");
    if (running) {
        std::error_code ignored;
        child.wait(ignored);
    }
}

} // namespace

namespace RunCommandDetail {

void run(std::string const& program, std::vector<std::string> const& args, StdinItem const* input) {
    // The library would take an empty program as "run the first argument,
    // found on PATH": a tool that is not installed must fail instead.
    if (program.empty())
        throw bp::process_error(std::error_code(ENOENT, std::system_category()), "execve failed");
    if (input)
        runWithInput(program, args, *input);
    else
        runPlain(program, args);
}

} // namespace RunCommandDetail
