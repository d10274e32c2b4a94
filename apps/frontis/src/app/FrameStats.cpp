/*
 * Writes a once-a-second status line. tick() counts frames into the current period and, once the
 * period is over, overwrites the line with the rate, each live timer's average and the knob state.
 * Timers are handed out as shared pointers but kept only weakly, so one whose owners have dropped
 * it is pruned at the next report.
 */
#include <app/FrameStats.h>

#include <display/DisplayZephra.h>

#include <utility>

namespace {

// A line is written when a tick comes more than this after the last.
constexpr std::chrono::nanoseconds kReportPeriod = std::chrono::seconds(1);

} // namespace

FrameStats::FrameStats(std::ostream& out, Clock clock)
    : out_(out), clock_(std::move(clock)), lastReport_(clock_()) {
    out_ << '\n';
}

std::shared_ptr<UsecTimer> FrameStats::addTimer(char const* name) {
    auto timer = std::make_shared<UsecTimer>(name);
    timers_.push_back(timer);
    return timer;
}

void FrameStats::tick(DisplayZephra const& display) {
    auto const now = clock_();
    auto const elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - lastReport_);
    // A tick exactly one second in still counts into this period; only a later tick closes it.
    if (elapsed <= kReportPeriod) {
        ++frames_;
        return;
    }
    if (frames_ > 0) {
        // Example: 61 frames over 1.02 s show as about 59.8 fps.
        out_ << '\r' << double(frames_) / std::chrono::duration<double>(elapsed).count() << " fps -";
        for (auto it = timers_.begin(); it != timers_.end();) {
            std::shared_ptr<UsecTimer> const timer = it->lock();
            if (!timer) {
                it = timers_.erase(it);
                continue;
            }
            if (timer->used.load())
                out_ << ' ' << timer->name << ": " << timer->takeAverageUs() << "us";
            ++it;
        }
        out_ << " rot: " << display.rotaryPosition() << ' ' << (display.rotaryPressed() ? 1 : 0) << "     ";
        out_.flush();
    }
    lastReport_ = now;
    frames_ = 1;
}
