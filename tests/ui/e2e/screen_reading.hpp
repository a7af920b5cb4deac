#pragma once
// Reading the window from screenshots: the boxes that buttons and cards
// fill, the on-screen keyboard's caps, and taps on what was found.
#include "e2e_support.hpp"

#include "schema/keyboard.hpp"

#include <algorithm>
#include <functional>
#include <ostream>
#include <vector>

namespace kelp::e2e {

// The kiosk status bar along the bottom of the window.
inline constexpr int STATUS_BAR_HEIGHT = 52;

struct Box {
    int left = 0;
    int top = 0;
    int right = 0; // one past
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    int centre_x() const { return (left + right) / 2; }
    int centre_y() const { return (top + bottom) / 2; }
    bool operator==(const Box&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Box& b) {
    return out << "[" << b.left << "," << b.top << " " << b.width() << "x" << b.height() << "]";
}

// A touch tap: the pointer there, pressed and released at once.
inline void tap(const Xvfb& x, const Box& b) {
    x.run("xdotool mousemove " + std::to_string(b.centre_x()) + " " + std::to_string(b.centre_y()) + " click 1");
}

using PixelTest = std::function<bool(const Xvfb::Pixel&)>;

// ImGui's button blue over whatever lies behind it; a modal's dimming above
// a button greys it out of this range.
inline bool button_blue(const Xvfb::Pixel& p) { return p.b >= 90 && p.b >= p.r + 36 && p.b >= p.g + 34; }

inline PixelTest colour(int r, int g, int b) {
    return [=](const Xvfb::Pixel& p) {
        return std::abs(p.r - r) <= 3 && std::abs(p.g - g) <= 3 && std::abs(p.b - b) <= 3;
    };
}

// Light text on a button, and its edges blended into the blue.
inline bool light(const Xvfb::Pixel& p) {
    return std::min({p.r, p.g, p.b}) > 110 || (p.b > p.r && p.b > p.g && p.b > 60);
}

// The boxes filled with `fill` inside `region`: in each row, runs of the
// fill and the light text on it, at least `min_run` long and with at least
// half that many fill pixels, joined with the runs they touch in the row
// above.
inline std::vector<Box> boxes(const Xvfb& x, const std::string& shot, const Box& region, const PixelTest& fill,
                              int min_run = 30) {
    const auto at = [&](int px, int y) { return x.pixel(shot, px, y).value_or(Xvfb::Pixel{0, 0, 0}); };
    std::vector<Box> found;
    for (int y = region.top; y < region.bottom; ++y) {
        int x0 = region.left;
        while (x0 < region.right) {
            if (!fill(at(x0, y))) {
                ++x0;
                continue;
            }
            // A run bridges the few blended pixels at a glyph's edge, never
            // the spacing between two buttons.
            constexpr int BRIDGE = 3;
            int x1 = x0;
            int blue = 0;
            for (int gap = 0; x1 + gap < region.right && gap <= BRIDGE;) {
                const Xvfb::Pixel p = at(x1 + gap, y);
                if (!fill(p) && !light(p)) {
                    ++gap;
                    continue;
                }
                x1 += gap + 1;
                gap = 0;
                if (fill(p)) ++blue;
            }
            if (x1 - x0 >= min_run && 2 * blue >= min_run) {
                Box run{x0, y, x1, y + 1};
                std::vector<Box> rest;
                for (const Box& b : found) {
                    if (b.bottom >= y && b.left < run.right && run.left < b.right) {
                        run = {std::min(b.left, run.left), std::min(b.top, run.top), std::max(b.right, run.right),
                               y + 1};
                    } else {
                        rest.push_back(b);
                    }
                }
                rest.push_back(run);
                found = std::move(rest);
            }
            x0 = x1;
        }
    }
    std::erase_if(found, [](const Box& b) { return b.height() < 8; });
    std::sort(found.begin(), found.end(),
              [](const Box& a, const Box& b) { return std::pair(a.top / 8, a.left) < std::pair(b.top / 8, b.left); });
    return found;
}

inline std::vector<Box> buttons(const Xvfb& x, const std::string& shot, const Box& region) {
    return boxes(x, shot, region, button_blue);
}

// The smallest box holding every matching pixel of `region`.
inline std::optional<Box> extent(const Xvfb& x, const std::string& shot, const Box& region, const PixelTest& test) {
    std::optional<Box> box;
    for (int y = region.top; y < region.bottom; ++y) {
        for (int px = region.left; px < region.right; ++px) {
            const auto p = x.pixel(shot, px, y);
            if (!p || !test(*p)) continue;
            if (!box) box = Box{px, y, px + 1, y + 1};
            box->left = std::min(box->left, px);
            box->right = std::max(box->right, px + 1);
            box->bottom = y + 1;
        }
    }
    return box;
}

// A key cap of the on-screen keyboard as seen on the screen.
struct Cap {
    int left, right, top, bottom;
    int x() const { return (left + right) / 2; }
    int y() const { return (top + bottom) / 2; }
};

// Key caps are the only wide bluish buttons in the strip above the status
// bar: each row of them is a band of such pixels, each cap a run of them
// across the band's top line, where no label reaches.
inline bool bluish(std::optional<Xvfb::Pixel> p) { return p && p->b >= 90 && p->b > p->r + 40; }

inline std::vector<std::vector<Cap>> find_caps(const Xvfb& x, const std::string& shot, const WindowPlace& p,
                                               std::size_t rows) {
    const auto blue_share = [&](int y) {
        int n = 0;
        for (int col = p.x; col < p.x + p.width; ++col) n += bluish(x.pixel(shot, col, y)) ? 1 : 0;
        return static_cast<float>(n) / static_cast<float>(p.width);
    };
    std::vector<std::pair<int, int>> bands; // bottom to top
    int y = p.y + p.height - STATUS_BAR_HEIGHT - 1;
    while (y > p.y && bands.size() < rows) {
        while (y > p.y && blue_share(y) < 0.25f) --y;
        const int bottom = y;
        while (y > p.y && blue_share(y) >= 0.25f) --y;
        if (bottom - y >= 20) bands.emplace_back(y + 1, bottom);
    }
    std::vector<std::vector<Cap>> caps;
    for (auto band = bands.rbegin(); band != bands.rend(); ++band) {
        const auto [top, bottom] = *band;
        std::vector<Cap> row;
        int col = p.x;
        while (col < p.x + p.width) {
            while (col < p.x + p.width && !bluish(x.pixel(shot, col, top + 3))) ++col;
            const int left = col;
            while (col < p.x + p.width && bluish(x.pixel(shot, col, top + 3))) ++col;
            if (col - left >= 10) row.push_back({left, col - 1, top, bottom});
        }
        caps.push_back(row);
    }
    return caps;
}

// Every cap of the keyboard, row by row, once each row shows all of its keys.
inline std::optional<std::vector<std::vector<Cap>>> all_caps(const Xvfb& x, const std::string& shot,
                                                             const WindowPlace& p, const KeyboardLayout& rows) {
    std::vector<std::vector<Cap>> caps = find_caps(x, shot, p, rows.size());
    if (caps.size() != rows.size()) return std::nullopt;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (caps[r].size() != rows[r].size()) return std::nullopt;
    }
    return caps;
}

// Where each key of the layout is, by its position in the rows.
struct KeyAt {
    std::size_t row = 0;
    std::size_t index = 0;
    bool shifted = false;
};

inline std::optional<KeyAt> find_key(const KeyboardLayout& rows, const KeyboardLayout& shift_rows,
                                     const LayoutKey& key) {
    for (bool shifted : {false, true}) {
        const KeyboardLayout& layout = shifted ? shift_rows : rows;
        for (std::size_t r = 0; r < layout.size(); ++r) {
            for (std::size_t i = 0; i < layout[r].size(); ++i) {
                if (layout[r][i] == key) return KeyAt{r, i, shifted};
            }
        }
    }
    return std::nullopt;
}

} // namespace kelp::e2e
