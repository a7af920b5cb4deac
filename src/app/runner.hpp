#pragma once
// The window runner: one SDL2 window with an OpenGL 3 context and a Dear ImGui
// frame loop that sleeps until input or a repaint request comes due.

#include "ui/frame_app.hpp"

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
