// PreviewsZephra: JPEG snapshots of the current input's preview, drawn and
// read back on the main thread, encoded on the pool.
#include <previews/PreviewsZephra.h>

#include <previews/GlDrawablePreview.h>

#include <diagnostics/UsecTimer.h>
#include <diagnostics/UsecTimerScope.h>
#include <gl/GlFBO.h>
#include <gl/GlFBOBinding.h>
#include <gl/glCheck.h>
#include <gl/programs/TextureBGRA.h>
#include <gl/programs/orthographic.h>
#include <images/Jpeg.h>

#include <zarn/logger/logger>

#include <boost/asio/post.hpp>

#include <algorithm>

// Owns the busy state: whoever holds it holds the one snapshot in flight.
class PreviewsZephra::SentinelClearFlag {
public:
    explicit SentinelClearFlag(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
    ~SentinelClearFlag() { flag_->exchange(false); }
    SentinelClearFlag(SentinelClearFlag const&) = delete;
    SentinelClearFlag& operator=(SentinelClearFlag const&) = delete;

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

namespace {

constexpr int kJpegQuality = 75;
constexpr char const* kJpegName = "preview";

// The pool's handler of one encoding. Members go in reverse order: an unrun
// task leaves its broken promise before the busy flag is cleared.
template <class Sentinel> struct EncodeHandler {
    std::unique_ptr<Sentinel> sentinel;
    std::packaged_task<void()> task;
    void operator()() { task(); }
};

} // namespace

void PreviewsZephra::jpegStep_(std::int32_t slot) {
    if (!jpegSink)
        return;
    if (jpegBusy_->exchange(true))
        return;
    auto sentinel = std::make_unique<SentinelClearFlag>(jpegBusy_);
    takeJpegResult_();
    if (readbackPending_ && jpegFbo_) {
        readbackPending_ = false;
        jpegBeginReadback_(std::move(sentinel));
        return;
    }
    auto const now = std::chrono::steady_clock::now();
    if (now - lastJpegTime_ <= kJpegInterval)
        return;
    lastJpegTime_ = now;
    readbackPending_ = renderJpegSource_(slot);
    if (!readbackPending_)
        jpegSink(kJpegName, blankJpeg_());
}

bool PreviewsZephra::renderJpegSource_(std::int32_t slot) {
    if (slot < 0 || slot >= SLOTS)
        return false;
    PreviewSlot const& record = *slots[slot];
    if (!record.ready || !record.texture)
        return false;
    std::int32_t w = record.inputWidth, h = record.inputHeight;
    if (w > kJpegWidth || h > kJpegHeight) {
        double const sx = w > 0 ? double(kJpegWidth) / w : 1;
        double const sy = h > 0 ? double(kJpegHeight) / h : 1;
        double const s = std::min(sx, sy);
        w = static_cast<std::int32_t>(w * s);
        h = static_cast<std::int32_t>(h * s);
    }
    // An input that went invalid has no size, and libjpeg must never be asked
    // for an empty picture: such a slot gives the blank one.
    if (w <= 0 || h <= 0 || w > kJpegWidth || h > kJpegHeight)
        return false;

    if (!jpegDrawable_ || !jpegProgram_) {
        // y up from the frame buffer's first row: glReadPixels then gives the
        // picture's top row first.
        programs::Matrix4 const projection = programs::orthographic(kJpegWidth, kJpegHeight);
        jpegFbo_ = std::make_unique<GlFBO>(kJpegWidth, kJpegHeight);
        jpegProgram_ = std::make_shared<programs::TextureBGRA>(projection);
        // The drawable is the capture's own and never outlives it, so it
        // gets a pointer that does not own: a strong one would be a cycle
        // that keeps the capture alive until releaseGl().
        std::shared_ptr<PreviewsZephra> const unowned(std::shared_ptr<void>(), this);
        jpegDrawable_ = std::make_shared<GlDrawablePreview>(unowned, projection);
    }
    {
        GlFBOBinding binding(jpegFbo_.get());
        glCheck(__FILE__, __LINE__);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        jpegDrawable_->setSource({0, 0, w, h}, slot);
        jpegDrawable_->draw(jpegProgram_);
        glCheck(__FILE__, __LINE__);
    }
    jpegWidth_ = w;
    jpegHeight_ = h;
    return true;
}

void PreviewsZephra::jpegBeginReadback_(std::unique_ptr<SentinelClearFlag> sentinel) {
    if (!jpegPixels_)
        jpegPixels_ = std::make_shared<std::vector<std::uint32_t>>();
    std::int32_t const width = jpegWidth_, height = jpegHeight_;
    jpegPixels_->resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    {
        UsecTimerScope<> timing(readJpegTimer_.get());
        GlFBOBinding binding(jpegFbo_.get());
        glCheck(__FILE__, __LINE__);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, jpegPixels_->data());
        glCheck(__FILE__, __LINE__);
    }

    // The task holds the pixels, the sink and the timer, not the capture: a
    // snapshot in flight never keeps the capture alive.
    std::packaged_task<void()> task([pixels = jpegPixels_, width, height, sink = jpegSink,
                                     timer = makeJpegTimer_] {
        auto const start = std::chrono::steady_clock::now();
        auto const image = Jpeg::createFrom(
            Jpeg::Writer32{reinterpret_cast<unsigned char const*>(pixels->data()), std::int64_t(width) * 4},
            width, height, Jpeg::Rgb, kJpegQuality);
        sink(kJpegName, image);
        if (timer)
            timer->record(std::chrono::steady_clock::now() - start);
    });
    jpegTask_ = task.get_future();
    boost::asio::post(ThreadPool::ioContext(),
                      EncodeHandler<SentinelClearFlag>{std::move(sentinel), std::move(task)});
}

std::shared_ptr<Jpeg> PreviewsZephra::blankJpeg_() {
    if (!blankPicture_) {
        unsigned char const black[16 * 16 * 3] = {};
        blankPicture_ = Jpeg::createFrom(Jpeg::Writer24{black, 16 * 3}, 16, 16, Jpeg::Rgb, kJpegQuality);
    }
    return blankPicture_;
}

void PreviewsZephra::takeJpegResult_() {
    if (!jpegTask_.valid() || jpegTask_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
    try {
        jpegTask_.get();
    } catch (std::exception const& e) {
        BOOST_LOG_SEV(my_logger::get(), Logger::error) << "[Previews] JPEG snapshot failed: " << e.what();
    }
}

void PreviewsZephra::waitJpeg() {
    if (!jpegEnabled_)
        return;
    jpegEnabled_ = false;
    if (jpegTask_.valid()) {
        jpegTask_.wait();
        takeJpegResult_();
    }
}
