#pragma once
// Tracking of the window's size, so that the last size a user settled on
// is written to window.toml once the resizing has stopped.

#include "app/runner.hpp"
#include "ui/screen.hpp"

#include <filesystem>
#include <optional>

namespace kelp {

struct WindowSizeSeen {
    float width = 0;
    float height = 0;
    bool operator==(const WindowSizeSeen&) const = default;
};

struct WindowGeometry {
    std::optional<std::filesystem::path> dir; // none: tracked but never written
    std::optional<WindowSizeSeen> pending;
    std::optional<MonoTime> changed_at;
    std::optional<WindowSizeSeen> saved;
};

// A size must stay unchanged this long before it is written, so that a
// drag-resize causes one write after it ends.
inline constexpr std::chrono::milliseconds WINDOW_SIZE_SETTLE{500};

// Writes the pending size, if any, and records it as saved.
void save_window_size(WindowGeometry& geometry);

// One frame's step of the tracking; may write and may ask for a repaint.
void track_window_size(WindowGeometry& geometry, FrameContext& frame);

} // namespace kelp
