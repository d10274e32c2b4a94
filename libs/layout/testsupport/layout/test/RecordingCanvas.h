/*
 * Stands in for a real canvas. Each preview, rect, text, beginFrame and endFrame override appends
 * one CanvasCall to `calls`, in call order, holding its arguments. text() also returns a pen
 * position computed only from byte and newline counts, so tests can predict where later text goes.
 * texts() and callsOf() filter the record, and clear() empties it.
 */
#pragma once

// Test support: a canvas that records every call with its arguments.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <layout/core/CanvasBase.h>

namespace layout::test {

struct CanvasCall {
    // Each kind fills only its own fields; the others keep their defaults.
    enum Kind { BeginFrame, EndFrame, Preview, Rect, Text };
    Kind kind = BeginFrame;
    RectT<int> rect{0, 0, 0, 0}; // preview, rect
    std::string text;            // text drawn, or the preview's input name
    DrawState state{};           // text
    int32_t maxWidth = 0;        // text
    bool fromLayout = false;     // text
    uint32_t fill = 0;           // rect fill, or the clear colour of beginFrame
    // These four are filled by rect() only.
    uint32_t border = 0;
    int32_t borderWidth = 0;
    int32_t borderGap = 0;
    float borderSpeed = 0;
};

// text() returns a deterministic pen position: x advances by textAdvance per
// byte of the text's last line, y by lineAdvance per "\n".
class RecordingCanvas : public CanvasBase {
public:
    // Pen advance per byte, so a multibyte character moves the pen more than once.
    int32_t textAdvance = 10;
    int32_t lineAdvance = 40;
    std::vector<CanvasCall> calls;

    void preview(RectT<int> const& rect, std::string const& input) override {
        CanvasCall call;
        call.kind = CanvasCall::Preview;
        call.rect = rect;
        call.text = input;
        calls.push_back(std::move(call));
    }
    void rect(RectT<int> const& rect, uint32_t const& fill, uint32_t const& border, int32_t borderWidth,
              int32_t borderGap, float borderSpeed) override {
        CanvasCall call;
        call.kind = CanvasCall::Rect;
        call.rect = rect;
        call.fill = fill;
        call.border = border;
        call.borderWidth = borderWidth;
        call.borderGap = borderGap;
        call.borderSpeed = borderSpeed;
        calls.push_back(std::move(call));
    }
    std::pair<int32_t, int32_t> text(std::string const& text, DrawState const& state, int32_t maxWidth,
                                     bool fromLayout) override {
        CanvasCall call;
        call.kind = CanvasCall::Text;
        call.text = text;
        call.state = state;
        call.maxWidth = maxWidth;
        call.fromLayout = fromLayout;
        calls.push_back(std::move(call));
        // Worked example: for "ab\ncde" at (5, 7), lastBreak is 2 and lines is 1. lastLine is
        // 6-2-1 = 3, so the result is (5+30, 7+40) = (35, 47).
        auto const lastBreak = text.rfind('\n');
        int32_t lines = 0;
        for (char c : text)
            lines += c == '\n';
        // With no newline, the whole text counts as the last line; an empty text returns the
        // state's own position.
        int32_t const lastLine =
            static_cast<int32_t>(lastBreak == std::string::npos ? text.size() : text.size() - lastBreak - 1);
        return {state.x + lastLine * textAdvance, state.y + lines * lineAdvance};
    }
    // The clear colour is kept in `fill`.
    void beginFrame(uint32_t const& clearColor) override {
        CanvasCall call;
        call.kind = CanvasCall::BeginFrame;
        call.fill = clearColor;
        calls.push_back(std::move(call));
    }
    void endFrame() override {
        CanvasCall call;
        call.kind = CanvasCall::EndFrame;
        calls.push_back(std::move(call));
    }

    // The texts drawn, in order.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (auto const& call : calls)
            if (call.kind == CanvasCall::Text)
                out.push_back(call.text);
        return out;
    }
    // Copies the calls of one kind, keeping their order.
    std::vector<CanvasCall> callsOf(CanvasCall::Kind kind) const {
        std::vector<CanvasCall> out;
        for (auto const& call : calls)
            if (call.kind == kind)
                out.push_back(call);
        return out;
    }
    // Only the record is emptied; textAdvance and lineAdvance are kept.
    void clear() { calls.clear(); }
};

} // namespace layout::test
