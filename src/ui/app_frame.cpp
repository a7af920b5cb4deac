// The drawing step of a frame, in its fixed order.
#include "ui/app_state.hpp"

#include "term/view/fit.hpp"
#include "term/view/paint.hpp"
#include "schema/parsers.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <functional>

namespace kelp {

namespace {

// Draws one frame from back to front: banners at the top, the kiosk parts at the bottom, the login
// or terminal screen in the space between, then the menu and the modals. The heights returned by
// the first two decide the area of the third, so they have to run first. While drawing, the steps
// only note that another frame is needed, in members such as unsettled_ and unfitted_window_;
// frame_ui() turns these into requests at the end and clears them. The input is advanced last, so
// every step sees the same events.
constexpr ImU32 BANNER_FILL = IM_COL32(90, 60, 0, 255);
constexpr ImU32 BANNER_TEXT = IM_COL32(255, 220, 140, 255);
constexpr float BANNER_MIN_HEIGHT = 20;
constexpr const char* DISMISS_LABEL = "\xc3\x97"; // multiplication sign
constexpr ImU32 DIM = IM_COL32(0, 0, 0, 170);

// Panels fill the window edge to edge and stay behind everything else.
constexpr ImGuiWindowFlags PANEL_FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoNavFocus | ImGuiWindowFlags_NoScrollWithMouse;

bool on_login_screens(const Screen& screen) { return screen.is<Screen::Login>() || screen.is<Screen::Connecting>(); }

} // namespace

void AppState::frame_ui(FrameContext& frame) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    frame_now_ = frame.now();
    measure_cells();
    const float top = show_banners(display.x);
    std::vector<KeyPress> presses;
    const float bottom = show_kiosk_parts(display.x, display.y, presses);
    // Banners and kiosk parts may need more than the window has: 300 high with 40 and 280 taken
    // would leave -20, which becomes 0.
    show_central_panel(top, display.x, std::max(display.y - top - bottom, 0.0f));
    // The presses gathered by the kiosk parts wait until the central panel is drawn, so they
    // cannot change the screen halfway through it.
    dispatch_key_presses(presses);
    show_menu();
    show_modals();
    masked_edit_.forget_unless_active();
    toolkit_clipboard_.forget();
    // An auto-sized window takes a frame to fit new content (and lays itself
    // out unseen in its first one): the picture would show it missing or at
    // its old size, so the frame is drawn again at once. Where the runner
    // does not, the next frame fits it; an idle window would otherwise show
    // the old size until the next input.
    if (unfitted_window_ && !frame.request_discard(*unfitted_window_ + " fits its content")) unsettled_ = true;
    unfitted_window_.reset();
    if (unsettled_) frame.request_repaint();
    unsettled_ = false;
    if (repaint_soon_) frame.request_repaint();
    repaint_soon_ = false;
    if (animating_) frame.request_repaint_after(ANIMATION_FRAME);
    animating_ = false;
    if (exit_requested) frame.close();
    // Has to stay after the last reader of input(), such as show_menu().
    input().start_next_frame();
}

// Call it between Begin and End, since it asks about the current window. The first unfitted window
// of a frame is kept; one is enough to have the frame drawn again.
void AppState::settle_auto_size() {
    if (!auto_size_settled() && !unfitted_window_) unfitted_window_ = ImGui::GetCurrentWindow()->Name;
}

// Measures once and keeps the result. Until there is a font both sizes stay 0, and
// show_main_screen() neither fits nor paints the grid.
void AppState::measure_cells() {
    if (cell_width != 0 || row_height != 0 || term_font == nullptr) return;
    const ImVec2 size = term_font->CalcTextSizeA(fonts.terminal_size, FLT_MAX, 0, "M");
    cell_width = size.x;
    row_height = size.y;
}

// Returns the height taken, 0 without banners, so that the central panel can start below. The
// login screens show only banners marked on_login.
float AppState::show_banners(float width) {
    const bool login = on_login_screens(screen);
    std::vector<std::size_t> shown;
    for (std::size_t i = 0; i < banners.size(); ++i) {
        if (!login || banners[i].on_login) shown.push_back(i);
    }
    if (shown.empty()) return 0;

    ImGui::SetNextWindowPos({0, 0});
    // Equal minimum and maximum pin the width to the window's, while the height grows with the
    // rows.
    ImGui::SetNextWindowSizeConstraints({width, BANNER_MIN_HEIGHT}, {width, FLT_MAX});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {8, 4});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, BANNER_FILL);
    ImGui::Begin("kelp_banners", nullptr, PANEL_FLAGS | ImGuiWindowFlags_AlwaysAutoResize);
    std::optional<std::size_t> dismissed;
    for (std::size_t i : shown) {
        // All the dismiss buttons share one label; the index keeps their ImGui ids apart.
        ImGui::PushID(static_cast<int>(i));
        const float row = std::max(metrics.interact_height, ImGui::GetFrameHeight());
        if (ImGui::Button(DISMISS_LABEL, {row, row})) dismissed = i;
        ImGui::SameLine();
        // Centres the text on its button: with a row of 40 and a text line of 16 it moves down by
        // 12.
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (row - ImGui::GetTextLineHeight()) / 2);
        ImGui::PushStyleColor(ImGuiCol_Text, BANNER_TEXT);
        ImGui::TextUnformatted(banners[i].text.c_str());
        ImGui::PopStyleColor();
        ImGui::PopID();
    }
    const float height = ImGui::GetWindowHeight();
    settle_auto_size();
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    // Erased only after the loop, because erasing inside it would shift the banners that the
    // indices in shown refer to.
    if (dismissed) banners.erase(banners.begin() + static_cast<std::ptrdiff_t>(*dismissed));
    return height;
}

void AppState::show_central_panel(float top, float width, float height) {
    ImGui::SetNextWindowPos({0, top});
    ImGui::SetNextWindowSize({width, height});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, to_imgui(background));
    ImGui::Begin("kelp_central", nullptr, PANEL_FLAGS | ImGuiWindowFlags_NoScrollbar);
    // Begin has already taken these styles for this window; popping them here keeps them from the
    // contents drawn before End.
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    const Rect area{0, top, width, height};
    if (on_login_screens(screen)) {
        show_login_screen(area);
    } else {
        show_main_screen(area);
    }
    ImGui::End();
}

// Fits the grid to the area and paints it on every screen but the login ones. Then it either
// passes input to the session or, if the session is not running, dims the picture under a status
// card.
void AppState::show_main_screen(const Rect& area) {
    if (cell_width > 0 && row_height > 0) {
        const GridSize fitted = fit_grid(area.width, area.height, cell_width, row_height);
        // Terminal and session are resized together and only on a change, so the program is not
        // told its size every frame. Without a session the terminal still follows the window, and
        // the next session starts with that size.
        if (fitted.cols != term.cols || fitted.rows != term.rows) {
            term.resize(fitted.cols, fitted.rows);
            if (session) session->handle->resize(fitted.cols, fitted.rows);
        }
    }
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (cell_width > 0) {
        paint_term({.draw = draw,
                    .font = term_font,
                    .font_size = fonts.terminal_size,
                    .origin = {area.left, area.top},
                    .cell_width = cell_width,
                    .cell_height = row_height},
                   term, {foreground, background});
    }

    if (terminal_takes_input()) {
        const GridGeometry grid{area, cell_width, row_height, static_cast<std::uint16_t>(term.cols),
                                static_cast<std::uint16_t>(term.rows)};
        // Only the panels' own layer counts as the terminal; a popup, modal
        // or floating area over it keeps the pointer.
        const bool on_panels = ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
        const MouseModes modes{term.mouse_buttons, term.mouse_drag, term.mouse_motion, term.mouse_sgr};
        const std::string bytes = terminal_input_bytes(input(), modes, mouse, grid, on_panels, menu_claim());
        // Input that arrives while there is no session is dropped, not queued.
        if (!bytes.empty() && session) {
            session->handle->write(
                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        }
        return;
    }
    // Mouse tracking starts afresh once the terminal takes input again, instead of resuming a
    // state from before the interruption.
    mouse = MouseState{};
    // Still running means that a dialog, the menu or a host key question holds the input; the
    // picture then stays undimmed.
    if (screen.is<Screen::Running>()) return;
    draw->AddRectFilled({area.left, area.top}, {area.left + area.width, area.top + area.height}, DIM);
    show_status_card(area);
}

// Opens the menu on a secondary press, draws it while it is open and acts on the choice. A phase
// of JustOpened lasts for one frame, which separates the opening press from later ones.
void AppState::show_menu() {
    const FrameInput& in = input();
    const bool secondary = in.pressed(PointerButton::Secondary);
    // With RightClick, Shift makes no difference; otherwise it has to be held.
    const bool shift_ok = config.menu.open_on == OpenOn::RightClick || in.modifiers.shift;
    const std::optional<Point> pointer = in.latest_pos ? in.latest_pos : in.interact_pos;
    // A dialog, a host key question or an empty item list prevents opening. A secondary press with
    // the menu already open moves it to the pointer and starts again at JustOpened.
    if (!dialog && !host_key_prompt && secondary && shift_ok && pointer && !menu_items().empty()) {
        menu = {.position = *pointer, .pivot = MenuPivot::TopLeft, .phase = MenuPhase::JustOpened};
    }
    if (menu.phase == MenuPhase::Closed) return;

    const std::vector<MenuItem> items = menu_items();
    const float width = kiosk ? 240 : 170;
    // A pivot of {0, 1} puts the bottom left corner at the position, so the menu extends upwards
    // from there.
    const ImVec2 pivot = menu.pivot == MenuPivot::TopLeft ? ImVec2{0, 0} : ImVec2{0, 1};
    ImGui::SetNextWindowPos({menu.position.x, menu.position.y}, ImGuiCond_Always, pivot);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::Begin("kelp_menu", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoBackground |
                     ImGuiWindowFlags_NoFocusOnAppearing);
    ImGui::PopStyleVar();
    // Repeated every frame, so that a window focused later does not cover the menu.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImGui::PushFont(fonts.at(kiosk ? 20 : 15));
    std::optional<MenuItem> chosen;
    for (MenuItem item : items) {
        const std::string* label = nullptr;
        switch (item) {
        case MenuItem::Restart: label = &config.text.menu_restart; break;
        case MenuItem::Reinitialize: label = &config.text.menu_reinitialize; break;
        case MenuItem::Logout: label = &config.text.menu_logout; break;
        case MenuItem::Exit: label = &config.text.menu_exit; break;
        }
        // The id comes from the item, so two items given the same text in the configuration stay
        // distinct.
        ImGui::PushID(static_cast<int>(item));
        if (ImGui::Button(label->c_str(), {width, 0})) chosen = item;
        ImGui::PopID();
    }
    ImGui::PopFont();
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    // Kept for the test below, which needs to know whether a press fell outside the menu.
    menu_rect_ = {pos.x, pos.y, size.x, size.y};
    settle_auto_size();
    ImGui::End();

    // The press that opened the menu is still among this frame's buttons, so the checks for
    // closing wait until the next frame.
    if (menu.phase == MenuPhase::JustOpened) {
        menu.phase = MenuPhase::Open;
        if (chosen) {
            menu.phase = MenuPhase::Closed;
            choose(*chosen);
        }
        return;
    }
    bool pressed_outside = false;
    for (const auto& b : in.buttons) {
        if (b.pressed && !menu_rect_.contains(b.pos)) pressed_outside = true;
    }
    if (chosen || pressed_outside || in.key_pressed(Key::Escape)) {
        // Closed before choose() runs, so the action starts with the menu already gone; a press
        // outside or Escape closes it without an action.
        menu.phase = MenuPhase::Closed;
        if (chosen) choose(*chosen);
    }
}

} // namespace kelp
