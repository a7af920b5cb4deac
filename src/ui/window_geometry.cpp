#include "ui/window_geometry.hpp"

#include "config/data_dir.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace kelp {

namespace {

std::string float_text(float value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

} // namespace

void save_window_size(WindowGeometry& geometry) {
    if (!geometry.pending) return;
    const WindowSizeSeen size = *geometry.pending;
    if (geometry.dir) {
        const std::string text = "width = " + float_text(size.width) + "\nheight = " + float_text(size.height) + "\n";
        if (auto written = write_file_private(*geometry.dir / "window.toml", std::string_view(text)); !written) {
            const std::string line = "cant save the window size: " + written.error().message() + "\n";
            std::fputs(line.c_str(), stderr);
        }
    }
    geometry.saved = size;
    geometry.pending.reset();
    geometry.changed_at.reset();
}

void track_window_size(WindowGeometry& geometry, FrameContext& frame) {
    const ViewportState viewport = frame.viewport();
    if (viewport.minimised || viewport.maximised || viewport.fullscreen) return;
    if (!(viewport.inner_width > 0) || !(viewport.inner_height > 0)) return;
    const WindowSizeSeen size{viewport.inner_width, viewport.inner_height};
    const MonoTime now = frame.now();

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
    const auto rest = waited < decltype(waited)::zero()
                          ? WINDOW_SIZE_SETTLE
                          : std::chrono::ceil<std::chrono::milliseconds>(WINDOW_SIZE_SETTLE - waited);
    frame.request_repaint_after(rest);
}

} // namespace kelp
