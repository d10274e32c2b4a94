#pragma once

#include <app/CommandLineOptions.h>
#include <app/ExitGuard.h>
#include <app/FrameStats.h>
#include <app/QuitSignals.h>
#include <app/TerminalMode.h>
#include <fpga/SystemRoot.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

class CanvasGl;
class DisplayZephra;
class FpgaRegisters;
class PreviewsZephra;
class PropertiesController;
class RotarySerial;
class RpcController;

// The front-panel program's running parts, from start-up to shut-down.
// startUp() makes them one after the other and hands them to each other,
// runFrameLoop() turns the frame loop until a turn shows the last frame, and
// destroying the object is the shut-down: the members go in the reverse of
// their declaration, which is the order startUp() makes them in, but for the
// pool guard (see there). Whatever startUp() or a turn throws leaves the parts
// made so far to that same release.
//
// Made, run and destroyed on the main thread, which is the GL thread and the
// only one that touches the FPGA, the display and the canvas; the pool's one
// worker thread runs the signal watch, the server link, the serial encoder and
// the JPEG encoding.
class FrontisProgram {
public:
    // The source name and line a GL error found at the start of a frame is
    // reported with.
    struct CheckSite {
        char const* file; // a string literal
        int line;
    };

    // Keeps the settings and starts nothing.
    FrontisProgram(CommandLineOptions options, SystemRoot root, CheckSite loopCheck);
    ~FrontisProgram();
    FrontisProgram(FrontisProgram const&) = delete;
    FrontisProgram& operator=(FrontisProgram const&) = delete;

    // Once: logs the banner, arms the crash handler, makes the keyboard raw,
    // starts the pool and the signal watch, maps the FPGA when there is one,
    // and makes the properties controller, the serial encoder, the display,
    // the statistics and the preview capture, the server link and the canvas.
    // False when start-up ends early, which is exit status 1: the FPGA is
    // there but not "operating", or there is no display (it returns once a
    // quit signal has come). Throws what making a part throws.
    bool startUp();

    // After a startUp() that returned true: frame turns until a quit signal,
    // the Escape key, the display's quit event or the server's factory-defaults
    // request ends one, whose frame is cleared to the last frame's colour.
    // Throws what a turn throws.
    void runFrameLoop();

private:
    // The stage timers of a frame turn, in the order the statistics line shows them.
    struct LoopTimers {
        std::shared_ptr<UsecTimer> scene;
        std::shared_ptr<UsecTimer> preview;
        std::shared_ptr<UsecTimer> texImage;
        std::shared_ptr<UsecTimer> lcdPgValid;
        std::shared_ptr<UsecTimer> readPixels;
    };

    void startPoolAndWatch_();
    // False (logged) when the FPGA is there and not operating.
    bool mapOperatingFpga_();
    // Goes on without the encoder (logged) when it cannot be opened.
    void openRotary_();
    // False (logged, after the wait for a quit signal) without a display.
    bool makeDisplay_();
    void makeCapture_();
    void connectServer_();
    void makeCanvas_();
    void makeLoopTimers_();

    // One frame; false when it was the last.
    bool turn_();
    // About once a second: restarts the LCD output, after a pause, when it has dropped.
    void checkLcd_();

    CommandLineOptions const options_;
    SystemRoot const root_;
    CheckSite const loopCheck_;

    std::optional<TerminalMode> terminal_;
    std::optional<QuitSignals> quit_;
    std::unique_ptr<FpgaRegisters> registers_;
    std::shared_ptr<PropertiesController> properties_;
    std::shared_ptr<RotarySerial> rotary_;
    // Armed as soon as the pool runs, before the four parts above exist, yet
    // released before them: stopping the pool destroys its queued work, which
    // still refers to them (the encoder's handshake writes to the store).
    std::optional<ExitGuard> poolGuard_;
    std::unique_ptr<DisplayZephra> display_;
    std::optional<FrameStats> stats_;
    std::shared_ptr<UsecTimer> makeJpegTimer_;
    std::shared_ptr<UsecTimer> readJpegTimer_;
    std::shared_ptr<PreviewsZephra> previews_;
    // The capture's GL objects go on this thread while the display's context
    // still exists, whoever holds the capture longer.
    std::optional<ExitGuard> previewsGlGuard_;
    std::shared_ptr<RpcController> rpc_;
    // The server link goes with this reference, while the pool still runs:
    // the properties controller lets go of it too, and sends nothing more.
    std::optional<ExitGuard> rpcGuard_;
    // Waits for a JPEG encoding still under way.
    std::optional<ExitGuard> jpegGuard_;
    std::shared_ptr<CanvasGl> canvas_;
    std::chrono::steady_clock::time_point lastLcdCheck_;
    LoopTimers loopTimers_;
    std::int32_t previousPosition_ = -1; // none yet: the first turn publishes the knob
};
