#pragma once

// The program's display: where each frame goes once it is drawn, and the
// source of the context's input events. Owned uniquely by main; main thread.
class DisplayBase {
public:
    virtual ~DisplayBase() = default;

    // Handles pending input events; false once the program should end.
    virtual bool pollEvents() = 0;

    // Shows the frame just drawn.
    virtual void present() = 0;
};
