/*
 * Debounces resizing, one step a frame. The first usable size becomes the baseline; a different
 * one is held as pending with the time it appeared, and coming back to the baseline drops it. A
 * pending size that holds for WINDOW_SIZE_SETTLE is handed to save_window_size. Until then every
 * step asks for another frame, as an idle window may draw none.
 */
#include "ui/window_geometry.hpp"

namespace kelp {

void track_window_size(WindowGeometry& geometry, FrameContext& frame) {
    const ViewportState viewport = frame.viewport();
    if (viewport.minimised || viewport.maximised || viewport.fullscreen) return;
    if (!(viewport.inner_width > 0) || !(viewport.inner_height > 0)) return;
    const WindowSize size{viewport.inner_width, viewport.inner_height};
    const auto now = frame.now();

    if (!geometry.saved) {
        geometry.saved = size;
        return;
    }
    if (size == *geometry.saved) {
        geometry.pending.reset();
        geometry.changed_at.reset();
        return;
    }
    if (geometry.pending != size || !geometry.changed_at) {
        geometry.pending = size;
        geometry.changed_at = now;
    }
    const auto waited = now - *geometry.changed_at;
    if (waited >= WINDOW_SIZE_SETTLE) {
        save_window_size(geometry);
        return;
    }
    // Rounded up so that the frame does not come just short of the limit: after 120.4 ms the
    // remaining 379.6 ms become 380. A negative wait asks for the full time.
    const auto rest = waited < decltype(waited)::zero()
                          ? WINDOW_SIZE_SETTLE
                          : std::chrono::ceil<std::chrono::milliseconds>(WINDOW_SIZE_SETTLE - waited);
    frame.request_repaint_after(rest);
}

} // namespace kelp
