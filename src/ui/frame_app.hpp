#pragma once
// What the window runner asks of the application it drives, and what a
// frame may ask of the runner in turn. The runner drives any FrameApp; the
// application's state is one, and knows nothing else of the runner.

#include "session/session.hpp"

#include <SDL.h>

#include <chrono>
#include <string_view>

namespace kelp {

struct ViewportState {
    bool minimised = false;
    bool maximised = false;
    bool fullscreen = false;
    float inner_width = 0;
    float inner_height = 0;
};

// What a frame may ask of the runner. Only valid during update() and ui().
class FrameContext {
public:
    virtual void request_repaint() = 0;
    virtual void request_repaint_after(std::chrono::milliseconds delay) = 0;
    // Throws away what this frame has drawn, before any of it reaches the
    // screen, and runs the drawing step (not the update step) again at once:
    // for a frame whose picture is known to be unfinished (an auto-sized
    // window laid out unseen while it measures itself). The frame's input
    // was taken by the drawing thrown away: the run again finds the keys and
    // buttons held and the pointer where they were, but no press, release,
    // typed text or wheel turn. `reason` names the cause in the frame
    // statistics. False when the request is not honoured and the frame is
    // shown as drawn: it is already the run again (at most one discard in a
    // row), or the window closes.
    virtual bool request_discard(std::string_view reason) = 0;
    // Closes the window at the end of the current frame.
    virtual void close() = 0;
    virtual ViewportState viewport() const = 0;
    virtual std::chrono::steady_clock::time_point now() const = 0;
    // What the previous frame spent on taking its input and on drawing: from
    // its start to its draw lists handed to the GPU, and the buffer swap when
    // that does not wait for the display. Its update step, a swap that waits
    // for the display (vsync) and any waiting for work are not counted.
    virtual std::chrono::microseconds drawing_and_input() const = 0;

protected:
    ~FrameContext() = default;
};

class FrameApp {
public:
    virtual ~FrameApp() = default;
    // Every SDL event, in arrival order, before the frame that sees it runs.
    virtual void handle_event(const SDL_Event&) {}
    // The coming frame asks for the keyboard focus for a text field: the
    // typing taken before it waits until the field has the focus, which
    // would drop the typing of the frame in which it lands.
    virtual bool focus_request_due() const { return false; }
    virtual void update(FrameContext& frame) = 0;
    virtual void ui(FrameContext& frame) = 0;
    // Once, after the last frame, before the application is released.
    virtual void on_exit() {}
};

struct CreationContext {
    // Thread-safe; wakes the idle window. Harmless after the window closed.
    SharedRepaint repaint;
};

} // namespace kelp
