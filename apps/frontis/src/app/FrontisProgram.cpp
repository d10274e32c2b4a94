/*
 * Builds the program's parts in a fixed order, each step feeding the next. The pool and signal
 * watch come first, then the optional FPGA mapping, the properties, encoder, display, capture,
 * server link and canvas, with exit guards armed as the parts appear. A frame turn checks for GL
 * errors, updates the statistics and the LCD watch, and steps the canvas and the preview capture.
 * It then feeds the knob to the canvas and the properties, and decides from events, keys, signals
 * and the server whether this frame is the last.
 */
#include <app/FrontisProgram.h>

#include <app/AppVersion.h>
#include <canvas/CanvasGl.h>
#include <controller/PropertiesController.h>
#include <diagnostics/UsecTimerScope.h>
#include <diagnostics/crashHandler.h>
#include <display/DisplayZephra.h>
#include <fpga/FpgaRegisters.h>
#include <fpga/systemFiles.h>
#include <gl/GlApi.h>
#include <gl/GlLoader.h>
#include <gl/glCheck.h>
#include <images/Jpeg.h>
#include <previews/PreviewsZephra.h>
#include <rotary/RotarySerial.h>

#include <properties/Property.h>
#include <properties/PropertyData.h>
#include <properties/ThreadPool.h>
#include <rpc/RpcController.h>
#include <zarn/logger/logger>

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <utility>

#include <boost/lexical_cast.hpp>

namespace {

constexpr int kKeyboardFd = 0; // standard input
// Knob positions, from the encoder or the FPGA, count modulo this.
constexpr int kKnobRange = 64;
// The colour word of the last frame, whatever ended the loop.
constexpr std::uint32_t kLastFrameColour = 0x3D1300;
// How often the frame loop looks at the LCD output: a turn more than this
// after the last look looks again.
constexpr std::chrono::nanoseconds kLcdCheckPeriod(999'999'999);
// How long the LCD output rests before it is started again.
constexpr std::chrono::seconds kLcdRestartPause(5);
// How often a start-up without a display looks for the quit signal.
constexpr std::chrono::seconds kSignalWaitStep(1);

// Logs the version text over a dashed rule of the same length, e.g. a 24-character banner gets 24
// dashes.
void logBanner() {
    std::string const banner = boost::lexical_cast<std::string>(AppVersion{});
    BOOST_LOG_SEV(my_logger::get(), Logger::notice) << banner;
    BOOST_LOG_SEV(my_logger::get(), Logger::notice) << std::string(banner.size(), '-');
}

// glGetString returns null on an error; that is logged as "None" rather than streamed as a null
// pointer.
char const* glText(GLenum name) {
    auto const* text = reinterpret_cast<char const*>(glGetString(name));
    return text ? text : "None";
}

void logGlStrings() {
    BOOST_LOG_SEV(my_logger::get(), Logger::verbose) << "GL_VERSION: " << glText(GL_VERSION);
    BOOST_LOG_SEV(my_logger::get(), Logger::verbose) << "GL_VENDOR: " << glText(GL_VENDOR);
    BOOST_LOG_SEV(my_logger::get(), Logger::verbose) << "GL_RENDERER: " << glText(GL_RENDERER);
    BOOST_LOG_SEV(my_logger::get(), Logger::verbose) << "GL_EXTENSIONS: " << glText(GL_EXTENSIONS);
}

// A still knob costs no property traffic: only a new value is written.
void publishRotaryValue(PropertiesController& properties, std::int32_t position) {
    // A property with no value yet always takes the first position.
    IntrusivePtr<Property> node = properties.rotaryValueProperty();
    IntrusivePtr<PropertyDataBase> value = makePropertyData(std::int64_t(position));
    IntrusivePtr<PropertyDataBase> const current = node->value();
    if (current && propertyDataEqual(current, value))
        return;
    node->assign(std::move(value), ChangeOrigin::program);
}

} // namespace

FrontisProgram::FrontisProgram(CommandLineOptions options, SystemRoot root, CheckSite loopCheck)
    : options_(std::move(options)), root_(std::move(root)), loopCheck_(loopCheck) {}

FrontisProgram::~FrontisProgram() = default;

bool FrontisProgram::startUp() {
    logBanner();
    // The handler keeps the pointer for the rest of the process.
    static std::string const crashDumpPath = root_.path(kDefaultCrashDumpPath);
    installCrashHandler(crashDumpPath.c_str(), options_.debug);
    terminal_.emplace(kKeyboardFd);
    // The pool comes before the signal watch and the encoder, which both run on its io context,
    // and the watch must exist before makeDisplay_ can wait on it.
    startPoolAndWatch_();
    if (!mapOperatingFpga_())
        return false;
    properties_ = PropertiesController::create(options_.product);
    openRotary_();
    if (!makeDisplay_())
        return false;
    makeCapture_();
    if (options_.verbosity > 0)
        logGlStrings();
    connectServer_();
    makeCanvas_();
    makeLoopTimers_();
    return true;
}

void FrontisProgram::startPoolAndWatch_() {
    ThreadPool::start_(1);
    // Armed right after the pool starts, so a later failure or throw in startUp still stops it.
    poolGuard_.emplace([] { ThreadPool::stop(); });
    quit_.emplace(ThreadPool::ioContext());
}

bool FrontisProgram::mapOperatingFpga_() {
    // Without this device node there is no FPGA: registers_ stays null, and the display and
    // capture are given a null pointer.
    if (!std::filesystem::exists(root_.path("/sys/devices/platform/amba/80000000.shm")))
        return true;
    std::string const state = readFirstLine(root_.path("/sys/class/fpga_manager/fpga0/state"));
    if (state != "operating") {
        BOOST_LOG_SEV(my_logger::get(), Logger::fatal) << "FPGA state " << state;
        return false;
    }
    registers_ = std::make_unique<FpgaRegisters>("80000000.shm", root_);
    return true;
}

void FrontisProgram::openRotary_() {
    // No device named: rotary_ stays null and every turn reads the knob from the display.
    if (options_.rotarySerial.empty())
        return;
    try {
        rotary_ = RotarySerial::create(ThreadPool::ioContext(), options_.rotarySerial,
                                       properties_->lcdVersionProperty());
    } catch (std::exception const& e) {
        BOOST_LOG_SEV(my_logger::get(), Logger::error)
            << "[RotarySerial] Failed to open " << options_.rotarySerial << " - " << e.what();
    }
}

bool FrontisProgram::makeDisplay_() {
    try {
        loadGlLibraries();
        display_ = std::make_unique<DisplayZephra>(registers_.get(), "udmabuf_lcd", options_.fake, root_);
        return true;
    } catch (std::exception const& e) {
        BOOST_LOG_SEV(my_logger::get(), Logger::error) << e.what() << '\n';
    }
    // Without a display the process stays up until SIGINT or SIGTERM, looking once a second,
    // rather than exiting at once.
    std::cout << "Waiting for signal to exit..." << std::endl;
    while (quit_->requested() == 0)
        std::this_thread::sleep_for(kSignalWaitStep);
    return false;
}

void FrontisProgram::makeCapture_() {
    // The statistics exist even without --debug, since the capture and the loop take their timers
    // from them.
    stats_.emplace();
    makeJpegTimer_ = stats_->addTimer("makeJpeg");
    readJpegTimer_ = stats_->addTimer("readJpeg");
    // True exactly when no --server address was given.
    bool const jpegEnabled = options_.server.empty();
    previews_ = PreviewsZephra::create(properties_->store, registers_.get(), "udmabuf_previews", jpegEnabled,
                                       options_.fake, makeJpegTimer_, readJpegTimer_, root_);
    previewsGlGuard_.emplace([this] { previews_->releaseGl(); });
}

void FrontisProgram::connectServer_() {
    rpc_ = RpcController::start(properties_->store, options_.product, options_.server);
    properties_->setRpcController(rpc_);
    rpcGuard_.emplace([this] {
        properties_->setRpcController(nullptr);
        rpc_.reset();
    });
    // Runs on the pool thread; a snapshot made after the server link is gone
    // is dropped.
    previews_->jpegSink = [weakRpc = std::weak_ptr<RpcController>(rpc_)](std::string const& name,
                                                                         std::shared_ptr<Jpeg> const& image) {
        if (std::shared_ptr<RpcController> const link = weakRpc.lock())
            link->sendPreview(name, image);
    };
    // Declared after rpcGuard_, so this wait runs before the link is released and a last snapshot
    // can still be sent.
    jpegGuard_.emplace([this] { previews_->waitJpeg(); });
}

void FrontisProgram::makeCanvas_() {
    // The canvas is sized to the display, and the display's hasRegisters() becomes the canvas's
    // flipY flag.
    canvas_ = std::make_shared<CanvasGl>(options_.layout, options_.watch, previews_, properties_->store,
                                         display_->width(), display_->height(), display_->hasRegisters());
    canvas_->init();
    // The encoder has counted from 0, released, since it opened, well before
    // the first frame: what the knob did in between must still reach the
    // panel. The FPGA's counter starts anywhere, so it keeps the first frame
    // as its start.
    if (rotary_)
        canvas_->startInputAt(false, 0);
    properties_->bindNavigationActions(canvas_->navigation);
}

void FrontisProgram::makeLoopTimers_() {
    lastLcdCheck_ = std::chrono::steady_clock::now();
    loopTimers_.scene = stats_->addTimer("scene");
    loopTimers_.preview = stats_->addTimer("preview");
    loopTimers_.texImage = stats_->addTimer("texImage");
    loopTimers_.lcdPgValid = stats_->addTimer("lcdPgValid");
    loopTimers_.readPixels = stats_->addTimer("readPixels");
}

void FrontisProgram::runFrameLoop() {
    while (turn_()) {
    }
}

bool FrontisProgram::turn_() {
    glCheck(loopCheck_.file, loopCheck_.line);
    if (options_.debug)
        stats_->tick(*display_);
    checkLcd_();
    {
        UsecTimerScope<> scope(loopTimers_.scene.get());
        canvas_->step();
    }
    previews_->update(loopTimers_.preview.get(), loopTimers_.texImage.get());

    // Both values come from one source: the serial encoder when it opened, otherwise the display's
    // counter.
    bool const pressed = rotary_ ? rotary_->pressed.load() : display_->rotaryPressed();
    std::int32_t const position = rotary_ ? rotary_->position.load() : display_->rotaryPosition();
    // False only when Escape was read; the knob is still published below.
    bool const keepRunning = canvas_->handleInput(pressed, position, kKnobRange);
    // previousPosition_ changes only at the end of a turn that goes on, and starts at -1, so the
    // first turn publishes.
    if (position != previousPosition_)
        publishRotaryValue(*properties_, position);

    // pollEvents() runs on every turn; the quit signal and the factory-defaults flag are read only
    // when events and keys both allow running.
    bool const events = display_->pollEvents();
    bool const running =
        events && keepRunning && quit_->requested() == 0 && !rpc_->factoryDefaultsRequested.load();
    properties_->updateIfNeeded();
    if (!running)
        canvas_->clear(kLastFrameColour);
    display_->present(loopTimers_.lcdPgValid.get(), loopTimers_.readPixels.get());
    if (!running) {
        // Ends the statistics line.
        if (options_.debug)
            std::cout << std::endl;
        return false;
    }
    previousPosition_ = position;
    return true;
}

void FrontisProgram::checkLcd_() {
    // A turn 0.5 s after the last look returns at once; one 1.2 s after looks again.
    if (std::chrono::steady_clock::now() - lastLcdCheck_ <= kLcdCheckPeriod)
        return;
    lastLcdCheck_ = std::chrono::steady_clock::now();
    if (!display_->needsReinit())
        return;
    BOOST_LOG_SEV(my_logger::get(), Logger::notice) << "PL needs re-initialization ...";
    // The pause runs on the main thread, so no frame is drawn or presented during it.
    std::this_thread::sleep_for(kLcdRestartPause);
    BOOST_LOG_SEV(my_logger::get(), Logger::notice) << "Re-initializing ...";
    display_->reinit();
    // The capture is reset after the display, once the LCD output has been started again.
    previews_->resetCapture();
}
