// frontis, the front-panel program: command line, start-up, the frame loop on
// the main thread (the GL thread, and the only one that touches the FPGA) and
// the orderly shut-down.
//
// Every system path (the FPGA's sysfs entries and devices, the DRM card, the
// consoles, the crash dump) lies under the root named by FRONTIS_ROOT, "/"
// when that is unset or empty.
#include <app/AppVersion.h>
#include <app/CommandLineOptions.h>
#include <app/ExitGuard.h>
#include <app/FrameStats.h>
#include <app/QuitSignals.h>
#include <app/TerminalMode.h>
#include <app/openStandardDescriptors.h>
#include <app/parseCommandLine.h>
#include <canvas/CanvasGl.h>
#include <controller/PropertiesController.h>
#include <diagnostics/UsecTimerScope.h>
#include <diagnostics/crashHandler.h>
#include <display/DisplayZephra.h>
#include <fpga/FpgaRegisters.h>
#include <fpga/SystemRoot.h>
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

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <boost/lexical_cast.hpp>

namespace {

constexpr int kKnobRange = 64;
constexpr std::uint32_t kFactoryDefaultsColour = 0x3D1300;
// The frame loop's GL check names this line in its report, wherever the
// check sits in this file.
constexpr int kLoopCheckLine = 199;

SystemRoot systemRootFromEnvironment() {
    char const* root = std::getenv("FRONTIS_ROOT");
    if (root == nullptr || *root == '\0')
        return SystemRoot();
    return SystemRoot(root);
}

char const* glText(GLenum name) {
    auto const* text = reinterpret_cast<char const*>(glGetString(name));
    return text ? text : "None";
}

// A still knob costs no property traffic: only a new value is written.
void publishRotaryValue(PropertiesController& properties, std::int32_t position) {
    IntrusivePtr<Property> node = properties.rotaryValueProperty();
    IntrusivePtr<PropertyDataBase> value = makePropertyData(std::int64_t(position));
    IntrusivePtr<PropertyDataBase> const current = node->value();
    if (current && propertyDataEqual(current, value))
        return;
    node->assign(std::move(value), ChangeOrigin::program);
}

int runProgram(int argc, char** argv) {
    CommandLineOptions options;
    options.layout = "zephra.pages.xml";
    if (int const status = parseCommandLine(options, argc, argv); status != 0)
        return status;

    std::string const banner = boost::lexical_cast<std::string>(AppVersion{});
    BOOST_LOG_SEV(my_logger::get(), Logger::notice) << banner;
    BOOST_LOG_SEV(my_logger::get(), Logger::notice) << std::string(banner.size(), '-');

    SystemRoot const root = systemRootFromEnvironment();
    // The handler keeps the pointer for the rest of the process.
    static std::string const crashDumpPath = root.path(kDefaultCrashDumpPath);
    installCrashHandler(crashDumpPath.c_str(), options.debug);

    // Declared here, released in the reverse order: the pool guard stops the
    // pool, destroying its queued work, before the encoder, the properties
    // controller (and so the store the encoder's handshake writes to), the
    // registers and the signal watch go; the terminal is restored last.
    TerminalMode terminal(0);
    std::optional<QuitSignals> quit;
    std::unique_ptr<FpgaRegisters> registers;
    std::shared_ptr<PropertiesController> properties;
    std::shared_ptr<RotarySerial> rotary;

    ThreadPool::start_(1);
    ExitGuard poolGuard([] { ThreadPool::stop(); });
    quit.emplace(ThreadPool::ioContext());

    if (std::filesystem::exists(root.path("/sys/devices/platform/amba/80000000.shm"))) {
        std::string const state = readFirstLine(root.path("/sys/class/fpga_manager/fpga0/state"));
        if (state != "operating") {
            BOOST_LOG_SEV(my_logger::get(), Logger::fatal) << "FPGA state " << state;
            return 1;
        }
        registers = std::make_unique<FpgaRegisters>("80000000.shm", root);
    }

    properties = PropertiesController::create(options.product);

    if (!options.rotarySerial.empty()) {
        try {
            rotary = RotarySerial::create(ThreadPool::ioContext(), options.rotarySerial,
                                          properties->lcdVersionProperty());
        } catch (std::exception const& e) {
            BOOST_LOG_SEV(my_logger::get(), Logger::error)
                << "[RotarySerial] Failed to open " << options.rotarySerial << " - " << e.what();
        }
    }

    std::unique_ptr<DisplayZephra> display;
    try {
        loadGlLibraries();
        display = std::make_unique<DisplayZephra>(registers.get(), "udmabuf_lcd", options.fake, root);
    } catch (std::exception const& e) {
        BOOST_LOG_SEV(my_logger::get(), Logger::error) << e.what() << '\n';
        std::cout << "Waiting for signal to exit..." << std::endl;
        while (quit->requested() == 0)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (!display)
        return 1;

    FrameStats stats;
    auto makeJpegTimer = stats.addTimer("makeJpeg");
    auto readJpegTimer = stats.addTimer("readJpeg");
    bool const jpegEnabled = options.server.empty();
    std::shared_ptr<PreviewsZephra> previews =
        PreviewsZephra::create(properties->store, registers.get(), "udmabuf_previews", jpegEnabled,
                               options.fake, makeJpegTimer, readJpegTimer, root);
    // The capture's GL objects go on this thread while the display's context
    // still exists, whoever holds the capture longer.
    ExitGuard previewsGlGuard([&] { previews->releaseGl(); });

    if (options.verbosity > 0) {
        BOOST_LOG_SEV(my_logger::get(), Logger::verbose) << "GL_VERSION: " << glText(GL_VERSION);
        BOOST_LOG_SEV(my_logger::get(), Logger::verbose) << "GL_VENDOR: " << glText(GL_VENDOR);
        BOOST_LOG_SEV(my_logger::get(), Logger::verbose) << "GL_RENDERER: " << glText(GL_RENDERER);
        BOOST_LOG_SEV(my_logger::get(), Logger::verbose) << "GL_EXTENSIONS: " << glText(GL_EXTENSIONS);
    }

    std::shared_ptr<RpcController> rpc =
        RpcController::start(properties->store, options.product, options.server);
    properties->setRpcController(rpc);
    // The server link goes with main's reference, while the pool still runs:
    // the properties controller lets go of it too, and sends nothing more.
    ExitGuard rpcGuard([&] {
        properties->setRpcController(nullptr);
        rpc.reset();
    });

    // Runs on the pool thread; a snapshot made after the server link is gone
    // is dropped.
    previews->jpegSink = [weakRpc = std::weak_ptr<RpcController>(rpc)](std::string const& name,
                                                                       std::shared_ptr<Jpeg> const& image) {
        if (std::shared_ptr<RpcController> const link = weakRpc.lock())
            link->sendPreview(name, image);
    };
    ExitGuard jpegGuard([&] { previews->waitJpeg(); });

    auto canvas = std::make_shared<CanvasGl>(options.layout, options.watch, previews, properties->store,
                                             display->width(), display->height(), display->hasRegisters());
    canvas->init();
    properties->bindNavigationActions(canvas->navigation);

    auto lastLcdCheck = std::chrono::steady_clock::now();
    auto sceneTimer = stats.addTimer("scene");
    auto previewTimer = stats.addTimer("preview");
    auto texImageTimer = stats.addTimer("texImage");
    auto lcdPgValidTimer = stats.addTimer("lcdPgValid");
    auto readPixelsTimer = stats.addTimer("readPixels");
    std::int32_t previousPosition = -1;

    for (;;) {
        glCheck(__FILE__, kLoopCheckLine);
        if (options.debug)
            stats.tick(*display);

        if (std::chrono::steady_clock::now() - lastLcdCheck > std::chrono::nanoseconds(999999999)) {
            lastLcdCheck = std::chrono::steady_clock::now();
            if (display->needsReinit()) {
                BOOST_LOG_SEV(my_logger::get(), Logger::notice) << "PL needs re-initialization ...";
                std::this_thread::sleep_for(std::chrono::seconds(5));
                BOOST_LOG_SEV(my_logger::get(), Logger::notice) << "Re-initializing ...";
                display->reinit();
                previews->resetCapture();
            }
        }

        {
            UsecTimerScope<> scope(sceneTimer.get());
            canvas->step();
        }
        previews->update(previewTimer.get(), texImageTimer.get());

        bool const pressed = rotary ? rotary->pressed.load() : display->rotaryPressed();
        std::int32_t const position = rotary ? rotary->position.load() : display->rotaryPosition();
        bool const ok = canvas->input(pressed, position, kKnobRange);
        if (position != previousPosition)
            publishRotaryValue(*properties, position);

        bool const events = display->pollEvents();
        bool const running = events && ok && quit->requested() == 0 && !rpc->factoryDefaultsRequested.load();
        properties->updateIfNeeded();
        if (!running)
            canvas->clear(kFactoryDefaultsColour);
        display->present(lcdPgValidTimer.get(), readPixelsTimer.get());
        if (!running) {
            if (options.debug)
                std::cout << std::endl;
            break;
        }
        previousPosition = position;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    openStandardDescriptors();
    // A reader that goes away (`frontis --debug | head`) makes later writes to
    // its stream fail, which the program shrugs off, instead of ending it.
    std::signal(SIGPIPE, SIG_IGN);
    // Until the watch is armed, a quit signal waits: the terminal is made raw
    // before that, and only the normal shut-down restores it.
    QuitSignals::blockUntilWatched();
    try {
        return runProgram(argc, argv);
    } catch (std::exception const& e) {
        // Everything runProgram made is released by now.
        std::cerr << e.what() << std::endl;
        return 1;
    }
}
