#pragma once
// The window runner: one SDL2 window with an OpenGL 3 context and a Dear ImGui
// frame loop that sleeps until input or a repaint request comes due.

#include "session/session.hpp"

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct ImFontAtlas;

namespace kelp {

// An icon ready for the window system: 8-bit RGBA, four bytes a pixel, rows
// from the top.
struct IconImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

struct WindowOptions {
    std::string title;
    std::string app_id; // X11 class and Wayland app id
    float width = 0;    // inner size in logical points
    float height = 0;
    float min_width = 300;
    float min_height = 200;
    bool fullscreen = false;
    std::optional<IconImage> icon;
};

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
    virtual void update(FrameContext& frame) = 0;
    virtual void ui(FrameContext& frame) = 0;
    // Once, after the last frame, before the application is released.
    virtual void on_exit() {}
};

struct CreationContext {
    // Thread-safe; wakes the idle window. Harmless after the window closed.
    SharedRepaint repaint;
};

using AppCreator = std::function<std::unique_ptr<FrameApp>(CreationContext&)>;

// Adds the application's fonts to an empty atlas and builds it.
using FontBuilder = std::function<void(ImFontAtlas&)>;

// Opens the window, creates the ImGui context, calls the creator once and
// runs frames until the window closes. Blocks the calling (main) thread.
// The fonts, when given, are built on a thread of their own meanwhile, into
// the atlas the creator finds in the context.
std::expected<void, std::string> run_window(const WindowOptions& options, const AppCreator& create,
                                           const FontBuilder& build_fonts = {});

} // namespace kelp
