#pragma once

#include <cstdint>
#include <functional>

// The GL context every frame is drawn with, and its input events. Owned
// uniquely by the display; used on the thread that called init().
class GlContextBase {
public:
    // What a context reports to pollEvents' handler; DisplayZephra gives the
    // codes their meaning.
    enum class Event : int { quit = 1, button = 2, knobDown = 4, knobUp = 5 };
    using EventHandler = std::function<void(Event event, char key, bool state)>;

    virtual ~GlContextBase() = default;

    // Creates the context and makes it current on the calling thread. width
    // and height hold the wanted size on entry and the actual one on return.
    // Once per context.
    virtual void init(std::int32_t& width, std::int32_t& height) = 0;

    // Hands pending input events to handler; false when the context itself
    // asks the program to end.
    virtual bool pollEvents(EventHandler const& handler) = 0;

    // Ends the frame just drawn and starts the next.
    virtual void present() = 0;
};
