#pragma once
// Where the window may open: a real display, and a place on it that the
// display can show whatever a saved or computed size asks for.

#include <SDL.h>

#include <expected>
#include <string>
#include <string_view>

namespace kelp {

// SDL refuses a window side beyond this ("Window is too large").
inline constexpr int largest_window_side = 16384;

struct WindowPlacement {
    int x = SDL_WINDOWPOS_UNDEFINED;
    int y = SDL_WINDOWPOS_UNDEFINED;
    int width = 1;
    int height = 1;
};

// A normal window: the inner size rounded to whole points and shrunk to the
// display's usable area (and SDL's limit); the window system places it.
// Fullscreen: the whole display, so that the window fills it also where no
// window manager acts on the fullscreen request.
WindowPlacement place_window(float width, float height, bool fullscreen, const SDL_Rect& display,
                             const SDL_Rect& usable);

// The same for the first display that SDL reports.
WindowPlacement place_window_on_display(float width, float height, bool fullscreen);

// Whether SDL's video driver shows a window to anyone. Without a display SDL
// falls back to drivers that draw into memory, and the program would run
// unseen for ever; such a driver is accepted only when chosen by name
// through SDL_VIDEODRIVER.
std::expected<void, std::string> require_real_display(std::string_view driver, const char* chosen_driver);

} // namespace kelp
