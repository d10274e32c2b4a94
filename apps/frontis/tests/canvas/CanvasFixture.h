// Shared fixture of the canvas tests: a GL context, the built resource tree's
// fonts, a temporary folder for layout files and snapshots, a pipe in place
// of standard input, and a frame buffer the size of the canvas to draw into.
#pragma once

#include <canvas/CanvasGl.h>
#include <previews/PreviewsZephra.h>

#include <gl/GlFBOBinding.h>
#include <gltest/GlTestContext.h>
#include <layout/test/TestTree.h>
#include <testkit/TemporaryDirectory.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

namespace canvastest {

namespace fs = std::filesystem;

class CanvasFixture : public gltest::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        previews = PreviewsZephra::create(tree.store, nullptr, "", false, false, nullptr, nullptr);
        char const* root = std::getenv("FRONTIS_RESOURCES");
        ASSERT_NE(root, nullptr) << "FRONTIS_RESOURCES is not set";
        resources = root;
        ASSERT_EQ(pipe(keys), 0);
    }

    void TearDown() override {
        canvas.reset();
        frame.reset();
        if (previews)
            previews->releaseGl();
        previews.reset();
        closeKeys();
        GlTest::TearDown();
    }

    // Writes a layout file into the temporary folder and returns its path.
    fs::path writeLayout(std::string const& name, std::string const& xml) const {
        fs::path const path = dir / name;
        std::ofstream(path) << xml;
        return path;
    }

    // A canvas of w x h pixels on the layout (y down as without the FPGA,
    // unless flipY), reading its keys from the pipe, initialised, with a frame
    // buffer of its size to draw into.
    void makeCanvas(fs::path const& layout, int w, int h, bool watch = false, bool flipY = false) {
        canvas = std::make_shared<CanvasGl>(layout.string(), watch, previews, tree.store, w, h, flipY,
                                            resources, keys[0]);
        frame = std::make_unique<GlFBO>(w, h);
        GlFBOBinding binding(frame.get());
        canvas->init();
    }

    void step() {
        GlFBOBinding binding(frame.get());
        canvas->step();
    }

    // The knob's state into the canvas, in the canvas's frame: true while the
    // program keeps running.
    bool input(bool pressed, int position) {
        GlFBOBinding binding(frame.get());
        return canvas->handleInput(pressed, position, 64);
    }

    void type(std::string const& bytes) const {
        ASSERT_EQ(write(keys[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // Standard input reaches its end.
    void closeKeysWriter() {
        close(keys[1]);
        keys[1] = -1;
    }

    void closeKeys() {
        for (int& fd : keys)
            if (fd >= 0) {
                close(fd);
                fd = -1;
            }
    }

    // The pixel at (x, y) of a canvas without flipY, y counted from the top.
    gltest::Rgba at(int x, int y) const { return pixelAt(*frame, x, frame->height - 1 - y); }

    fs::path resources;
    testkit::TemporaryDirectory folder{"canvas_test"};
    fs::path const dir = folder.path();
    int keys[2] = {-1, -1};
    layout::test::TestTree tree;
    std::shared_ptr<PreviewsZephra> previews; // made once the context is current
    std::shared_ptr<CanvasGl> canvas;
    std::unique_ptr<GlFBO> frame;
};

// Runs the snapshot's writes in a folder and comes back.
class WorkingDirectory {
public:
    explicit WorkingDirectory(fs::path const& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
    ~WorkingDirectory() { fs::current_path(previous_); }
    WorkingDirectory(WorkingDirectory const&) = delete;
    WorkingDirectory& operator=(WorkingDirectory const&) = delete;

private:
    fs::path previous_;
};

// A binary PPM read back: its size and top-row-first RGB bytes.
struct Ppm {
    int width = -1;
    int height = -1;
    std::string pixels;

    gltest::Rgba at(int x, int y) const {
        std::size_t const i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {static_cast<std::uint8_t>(pixels[i]), static_cast<std::uint8_t>(pixels[i + 1]),
                static_cast<std::uint8_t>(pixels[i + 2]), 255};
    }

    static Ppm read(fs::path const& path) {
        Ppm ppm;
        std::ifstream in(path, std::ios::binary);
        std::string magic;
        int max = 0;
        in >> magic >> ppm.width >> ppm.height >> max;
        in.get();
        if (magic != "P6" || max != 255 || ppm.width < 0 || ppm.height < 0)
            return Ppm{};
        ppm.pixels.resize(static_cast<std::size_t>(ppm.width) * ppm.height * 3);
        in.read(ppm.pixels.data(), static_cast<std::streamsize>(ppm.pixels.size()));
        if (in.gcount() != static_cast<std::streamsize>(ppm.pixels.size()) || in.peek() != EOF)
            return Ppm{};
        return ppm;
    }
};

} // namespace canvastest
