/*
 * Builds the bytes that one frame of input sends to the program, with one pass for the keyboard
 * side and one for the pointer. The keyboard pass keeps no state. The mouse pass carries the held
 * button, last reported cell, touch start and leftover wheel distance from frame to frame in
 * MouseState, so the caller must hand in the same object each time.
 */
#include "term/view/terminal_input.hpp"

#include "term/view/key_bytes.hpp"
#include "term/view/mouse_report.hpp"

#include <algorithm>
#include <cmath>

namespace kelp {

namespace {

// Finger jitter below this distance keeps a tap on the cell where it began.
constexpr float TOUCH_SLOP = 20.0f;
constexpr int MAX_WHEEL_REPORTS = 3;
constexpr float MIN_WHEEL_STEP = 30.0f;
constexpr std::uint8_t WHEEL_UP = 64;
constexpr std::uint8_t WHEEL_DOWN = 65;
constexpr std::uint8_t NO_BUTTON = 3;

// Typed text reaches the program without C0 and C1 controls; named keys
// have their own encodings.
void append_typed_text(std::string& out, const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) continue;
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        out.push_back(text[i]);
    }
}

void append_paste(std::string& out, std::string_view text) {
    for (char c : text) out.push_back(c == '\n' ? '\r' : c);
}

// Relies on Key::A to Key::Z being consecutive and in order: A gives 1, C gives 3, Z gives 26.
std::optional<char> control_letter(Key key) {
    if (key < Key::A || key > Key::Z) return std::nullopt;
    return static_cast<char>(1 + static_cast<int>(key) - static_cast<int>(Key::A));
}

std::uint16_t clamp_index(float v, std::uint16_t count) {
    // The negated comparison also catches NaN, and the count test keeps count - 1 from going
    // negative. Clamping comes before the cast, since converting an out-of-range float is
    // undefined. With 80 columns, 80.0 at the right edge gives 79.
    if (count == 0 || !(v > 0)) return 0;
    const float top = static_cast<float>(count - 1);
    return static_cast<std::uint16_t>(std::min(std::floor(v), top));
}

// Returns column, then row. Points outside the area land on the nearest edge cell, which lets a
// drag continue beyond the grid. Cell sizes must be positive.
CellPos cell_at(Point p, const GridGeometry& g) {
    return {clamp_index((p.x - g.area.left) / g.cell_width, g.cols),
            clamp_index((p.y - g.area.top) / g.cell_height, g.rows)};
}

// Sums the frame's wheel events in points, whatever their unit; a positive sum means up.
float wheel_points(const FrameInput& input, const GridGeometry& g) {
    float sum = 0;
    for (const auto& e : input.events) {
        const auto* w = std::get_if<InputEvent::Wheel>(&e.value);
        if (!w) continue;
        switch (w->unit) {
        case WheelUnit::Point: sum += w->dy; break;
        case WheelUnit::Line: sum += w->dy * g.cell_height; break;
        case WheelUnit::Page: sum += w->dy * g.area.height; break;
        }
    }
    return sum;
}

// Yields at most one button per frame, in the fixed priority primary, middle, secondary, as report
// codes 0, 1 and 2.
std::optional<std::uint8_t> pressed_button(const FrameInput& input, MenuButtonClaim claim) {
    if (input.pressed(PointerButton::Primary)) return 0;
    if (input.pressed(PointerButton::Middle)) return 1;
    if (input.pressed(PointerButton::Secondary)) {
        switch (claim) {
        case MenuButtonClaim::Always: return std::nullopt;
        case MenuButtonClaim::WithShift:
            if (input.modifiers.shift) return std::nullopt;
            return 2;
        }
    }
    return std::nullopt;
}

} // namespace

std::string keyboard_bytes(const FrameInput& input) {
    std::string out;
    for (const auto& event : input.events) {
        std::visit(
            [&](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, InputEvent::Copy>) {
                    out.push_back('\x03');
                } else if constexpr (std::is_same_v<E, InputEvent::Cut>) {
                    out.push_back('\x18');
                } else if constexpr (std::is_same_v<E, InputEvent::Paste>) {
                    append_paste(out, e.text.view());
                } else if constexpr (std::is_same_v<E, InputEvent::Text>) {
                    append_typed_text(out, e.text);
                } else if constexpr (std::is_same_v<E, InputEvent::KeyPress>) {
                    if (!e.pressed) return;
                    // With Ctrl or Command held, only letters send a byte; other keys send nothing
                    // rather than their plain encoding.
                    if (e.modifiers.ctrl || e.modifiers.command) {
                        if (auto c = control_letter(e.key)) out.push_back(*c);
                        return;
                    }
                    if (auto bytes = key_bytes(e.key, e.modifiers.shift)) out.append(*bytes);
                } else if constexpr (std::is_same_v<E, InputEvent::Wheel>) {
                    // Wheel events become mouse reports, not keyboard bytes.
                }
            },
            event.value);
    }
    return out;
}

std::string mouse_bytes(const FrameInput& input, const MouseModes& modes, MouseState& mouse,
                        const GridGeometry& grid, bool pointer_on_panels, MenuButtonClaim claim) {
    std::string out;
    if (!modes.buttons && !modes.drag && !modes.motion) {
        // Forgetting the button here keeps a later mode change from producing a release for a
        // press of an earlier session.
        mouse.held = false;
        return out;
    }
    const std::optional<Point> pos = input.latest_pos ? input.latest_pos : input.interact_pos;
    if (!pos || !(grid.cell_width > 0) || !(grid.cell_height > 0)) return out;

    // pointer_on_panels describes latest_pos only, so it is not consulted when the position came
    // from interact_pos.
    const bool over = grid.area.contains(*pos) && (!input.latest_pos || pointer_on_panels);
    const CellPos cell = cell_at(*pos, grid);
    const auto report = [&](std::uint8_t button, CellPos at, MouseAction action) {
        out += mouse_report(button, at.first, at.second, action, modes.sgr);
    };

    if (over) {
        const float delta = wheel_points(input, grid);
        if (delta != 0) {
            mouse.wheel_accum += delta;
            // A step is three rows but at least 30 points. With 16-point cells it is 48, so a
            // delta of 100 sends two reports and keeps 4 for later frames.
            const float step = std::max(3 * grid.cell_height, MIN_WHEEL_STEP);
            int reports = 0;
            while (std::fabs(mouse.wheel_accum) >= step && reports < MAX_WHEEL_REPORTS) {
                const bool up = mouse.wheel_accum > 0;
                report(up ? WHEEL_UP : WHEEL_DOWN, cell, MouseAction::Press);
                mouse.wheel_accum += up ? -step : step;
                ++reports;
            }
            // Distance beyond the cap is dropped, or it would go on scrolling with later wheel
            // events: at a step of 48, 300 points send three reports and the other 156 vanish.
            if (reports == MAX_WHEEL_REPORTS) mouse.wheel_accum = 0;
        }
    }

    const auto held_step = [&] {
        CellPos at = cell;
        // Until a touch has moved 20 points it counts as still on its first cell. Crossing that
        // distance clears press_pos, so coming back near the start does not pin it again.
        if (mouse.press_pos && std::hypot(pos->x - mouse.press_pos->x, pos->y - mouse.press_pos->y) < TOUCH_SLOP) {
            at = cell_at(*mouse.press_pos, grid);
        } else {
            mouse.press_pos.reset();
        }
        if (input.any_released()) {
            mouse.held = false;
            report(mouse.held_button, at, MouseAction::Release);
        } else if (mouse.last_cell != at) {
            mouse.last_cell = at;
            report(mouse.held_button, at, MouseAction::Motion);
        }
    };

    // A held button is followed without testing `over`, so the release is still reported after the
    // pointer has left the grid.
    if (mouse.held) {
        held_step();
    } else if (over) {
        if (const auto button = pressed_button(input, claim)) {
            mouse.held = true;
            mouse.held_button = *button;
            mouse.last_cell = cell;
            mouse.press_pos = input.touch_in_progress ? pos : std::optional<Point>{};
            report(*button, cell, MouseAction::Press);
            // Runs at once so that a press and release within the same frame yield both reports;
            // otherwise the button would stay held. last_cell was just set, so an unmoved pointer
            // adds no motion report.
            held_step();
        } else if (modes.motion && mouse.last_cell != cell) {
            mouse.last_cell = cell;
            report(NO_BUTTON, cell, MouseAction::Motion);
        }
    }
    return out;
}

std::string terminal_input_bytes(const FrameInput& input, const MouseModes& modes, MouseState& mouse,
                                 const GridGeometry& grid, bool pointer_on_panels, MenuButtonClaim claim) {
    std::string out = keyboard_bytes(input);
    out += mouse_bytes(input, modes, mouse, grid, pointer_on_panels, claim);
    return out;
}

} // namespace kelp
