#pragma once

#include <diagnostics/UsecTimer.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <vector>

class DisplayZephra;

// The debug status line: once a second, on one line rewritten in place, the
// frame rate, the average time of each registered stage timer and the knob
// state the display reports. A value owned by main; main thread only (timers
// may be recorded into from any thread, see UsecTimer).
class FrameStats {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Starts the first period now and writes a line feed to out, so that the
    // status line starts on a line of its own. out (standard output in the
    // program) must outlive the object; clock is the steady clock but in tests.
    explicit FrameStats(std::ostream& out = std::cout, Clock clock = &std::chrono::steady_clock::now);

    // A new timer with that name, shown in the line for as long as another
    // owner keeps it; FrameStats holds it weakly. name is kept, not copied: a
    // string constant.
    std::shared_ptr<UsecTimer> addTimer(char const* name);

    // Counts a frame. When more than a second has passed since the period
    // began, and the period counted frames, writes the line ("\r", frames per
    // second, " fps -", " <name>: <average>us" for each live timer that has
    // ever been used, " rot: <position> <pressed 1/0>", five blanks) and
    // flushes; then opens the next period with this frame. Writes no line feed.
    void tick(DisplayZephra const& display);

private:
    std::ostream& out_;
    Clock clock_;
    std::chrono::steady_clock::time_point lastReport_;
    std::vector<std::weak_ptr<UsecTimer>> timers_;
    std::int32_t frames_ = 0;
};
