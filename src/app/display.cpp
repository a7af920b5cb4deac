#include "app/display.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace kelp {
namespace {

// SDL's drivers that draw into memory or nowhere.
constexpr std::array<std::string_view, 3> headless_drivers{"offscreen", "dummy", "evdev"};

int side(float wanted, int room) {
    const float limit = static_cast<float>(std::clamp(room, 1, largest_window_side));
    // Not a number (a font size of nan) fits no display: like a size too
    // large, it gets all the room. std::clamp would pass it through.
    if (std::isnan(wanted)) return static_cast<int>(limit);
    // Clamped before rounding: a saved 1e30 must not overflow the integer.
    return static_cast<int>(std::lround(std::clamp(wanted, 1.0f, limit)));
}

} // namespace

WindowPlacement place_window(float width, float height, bool fullscreen, const SDL_Rect& display,
                             const SDL_Rect& usable) {
    if (fullscreen && display.w > 0 && display.h > 0) {
        return WindowPlacement{.x = display.x, .y = display.y, .width = display.w, .height = display.h};
    }
    // A display that reports no size leaves only SDL's own limit.
    const SDL_Rect room = usable.w > 0 && usable.h > 0 ? usable : display;
    return WindowPlacement{
        .x = SDL_WINDOWPOS_UNDEFINED,
        .y = SDL_WINDOWPOS_UNDEFINED,
        .width = side(width, room.w > 0 ? room.w : largest_window_side),
        .height = side(height, room.h > 0 ? room.h : largest_window_side),
    };
}

WindowPlacement place_window_on_display(float width, float height, bool fullscreen) {
    SDL_Rect display{};
    SDL_Rect usable{};
    if (SDL_GetDisplayBounds(0, &display) != 0) display = SDL_Rect{};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = SDL_Rect{};
    return place_window(width, height, fullscreen, display, usable);
}

std::expected<void, std::string> require_real_display(std::string_view driver, const char* chosen_driver) {
    const bool chosen = chosen_driver != nullptr && *chosen_driver != '\0';
    if (chosen || std::find(headless_drivers.begin(), headless_drivers.end(), driver) == headless_drivers.end()) {
        return {};
    }
    return std::unexpected(std::string("cant open the window: no display (neither DISPLAY nor WAYLAND_DISPLAY "
                                       "leads to one)"));
}

} // namespace kelp
