#pragma once
// Tracking of the window's size, so that the last size a user settled on
// is written to window.toml once the resizing has stopped.

#include "config/window_size.hpp"
#include "ui/frame_app.hpp"

#include <chrono>

namespace kelp {

// A size must stay unchanged this long before it is written, so that a
// drag-resize causes one write after it ends.
inline constexpr std::chrono::milliseconds WINDOW_SIZE_SETTLE{500};

// One frame's step of the tracking; may write and may ask for a repaint.
void track_window_size(WindowGeometry& geometry, FrameContext& frame);

} // namespace kelp
