#include <app/QuitSignals.h>

#include <pthread.h>

#include <csignal>

#include <zarn/logger/logger>

namespace {

sigset_t quitSignals() {
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGINT);
    sigaddset(&both, SIGTERM);
    return both;
}

} // namespace

void QuitSignals::blockUntilWatched() {
    sigset_t const both = quitSignals();
    pthread_sigmask(SIG_BLOCK, &both, nullptr);
}

QuitSignals::QuitSignals(boost::asio::io_context& io)
    : quit_(std::make_shared<std::atomic<std::int32_t>>(0)) {
    set_.emplace(io, SIGINT, SIGTERM);
    set_->async_wait([quit = quit_](boost::system::error_code const& error, int signal) {
        onSignal(*quit, error, signal);
    });
    // The set's handler is installed by now: a signal held back since the
    // start reaches it, and through it the wait.
    sigset_t const both = quitSignals();
    pthread_sigmask(SIG_UNBLOCK, &both, nullptr);
}

QuitSignals::~QuitSignals() {
    // Releasing the set gives both signals their default action back, which
    // would end the process: keep them blocked on this thread until they are
    // ignored instead.
    sigset_t const both = quitSignals();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &both, &previous);
    set_.reset();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, nullptr);
    sigaction(SIGTERM, &ignore, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void QuitSignals::onSignal(std::atomic<std::int32_t>& quit, boost::system::error_code const& error,
                           int signal) {
    if (error)
        return;
    BOOST_LOG_SEV(my_logger::get(), Logger::notice) << "Caught signal " << signal;
    quit.store(signal);
}
