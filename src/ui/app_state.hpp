#pragma once
// The application object: owns the terminal model, the current session and
// every piece of interface state, and is driven by the window runner one
// frame at a time.

#include "schema/config.hpp"
#include "session/credentials.hpp"
#include "session/session.hpp"
#include "session/ssh/ssh_session.hpp"
#include "term/term.hpp"
#include "term/view/mouse_state.hpp"
#include "term/view/palette.hpp"
#include "term/view/terminal_input.hpp"
#include "term/vt_parser.hpp"
#include "ui/clipboard.hpp"
#include "ui/dialog.hpp"
#include "ui/fonts.hpp"
#include "ui/frame_app.hpp"
#include "ui/kiosk_keyboard.hpp"
#include "ui/login/login_form.hpp"
#include "ui/login/masked_edit.hpp"
#include "ui/login/setup.hpp"
#include "ui/menu.hpp"
#include "ui/screen.hpp"
#include "ui/sdl_input.hpp"
#include "ui/status_card.hpp"
#include "ui/window_geometry.hpp"

#include <asio/any_io_executor.hpp>

#include <expected>
#include <string_view>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelp {

struct LocalProgram;

// Animations turn at about 30 frames a second, paced by the clock: neither a
// bare X server nor many kiosk drivers wait for the display between frames.
inline constexpr std::chrono::milliseconds ANIMATION_FRAME{33};

struct Banner {
    std::string text;
    bool on_login = false; // also shown on the login and connecting screens
};

// How sessions are started; tests put doubles here.
struct SessionStarters {
    std::function<Session(const LocalProgram&, SharedRepaint)> local;
    std::function<Session(const asio::any_io_executor&, SshParams, SharedRepaint)> ssh = {};

    static SessionStarters real();
};

// The clock that measures a frame's share of output, and the frame's wait
// for more output on the session's channel; tests put doubles here.
struct OutputClock {
    using TimePoint = std::chrono::steady_clock::time_point;
    std::function<TimePoint()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<bool(EventReceiver&, std::size_t, TimePoint)> wait_for_output =
        [](EventReceiver& events, std::size_t bytes, TimePoint deadline) {
            return events.wait_for_output(bytes, deadline);
        };
};

// Spacing values that differ in kiosk mode, for touch.
struct UiMetrics {
    float interact_height = 18;
};

class AppState final : public FrameApp {
public:
    // Over `built_fonts`, already in the context's atlas, when given; else
    // it adds its own.
    AppState(CreationContext& context, Config config, asio::any_io_executor runtime, bool kiosk,
             SessionStarters starters = SessionStarters::real(), std::optional<Fonts> built_fonts = std::nullopt);
    ~AppState() override;
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Runner hooks.
    void handle_event(const SDL_Event& event) override;
    bool focus_request_due() const override;
    void update(FrameContext& frame) override { frame_update(frame); }
    void ui(FrameContext& frame) override { frame_ui(frame); }
    void on_exit() override;

    void frame_update(FrameContext& frame);
    void frame_ui(FrameContext& frame);

    // Screen machine.
    void pump_session_events(FrameContext& frame);
    void handle_session_end(const SessionEnd& end);
    void start_local();
    void back_to_login(std::optional<std::string> message);
    void show_key_changed(std::optional<KeyChange> change, std::string new_key, bool from_login);

    // Logging in.
    void connect();
    std::expected<SshParams, std::string> ssh_params(std::string_view server, std::string username, Secret password,
                                                     bool login_shell) const;
    void connect_saved(Screen while_connecting);
    bool has_saved_login() const;
    // Whether the login screen draws the field and lets it take input.
    bool login_field_enabled(std::uint8_t id) const;
    void forget_password();
    std::string server_label() const;

    // Status cards, dialogs and the changed host key.
    void carry_out(StatusAction action);
    void trust_host_key();
    void log_out();
    bool pin_guards() const;

    // The server text of a login from the form.
    std::string form_server_text() const;
    void edit_login_form(const KeyPress& press);
    // The on-screen keyboard's presses of a frame, in the order pressed.
    void dispatch_key_presses(const std::vector<KeyPress>& presses);

    std::vector<MenuItem> menu_items() const;
    // The input list of the frame being gathered.
    FrameInput& input() { return sdl_input.frame(); }
    bool terminal_takes_input() const;

    // Runtime and wake-up
    asio::any_io_executor runtime;
    SharedRepaint repaint;

    // Configuration
    Config config;
    bool kiosk = false;
    Rgba foreground;
    Rgba background;

    // Terminal
    Term term;
    Fonts fonts;
    ImFont* term_font = nullptr;
    float cell_width = 0;
    float row_height = 0;
    VtParser vt_parser;
    MouseState mouse;

    // Session
    std::optional<Session> session;
    std::optional<HostKeyPrompt> host_key_prompt;
    OutputClock output_clock;
    std::optional<Secret> session_password;
    std::unique_ptr<CredentialStore> credentials;

    // Login and remembered state
    LoginForm login;
    std::optional<Setup> setup;
    std::optional<std::filesystem::path> data_dir;

    // Screens and overlays
    Screen screen = Screen::Login{};
    std::optional<Dialog> dialog;
    std::vector<Banner> banners;
    MenuPopup menu;
    std::optional<KeyboardState> keyboard; // kiosk mode only
    std::optional<WindowGeometry> window;
    bool unsafe_warning_shown = false;
    bool exit_requested = false;

    UiMetrics metrics;
    SdlInput sdl_input;

private:
    void measure_cells();
    float show_banners(float width);
    void show_central_panel(float top, float width, float height);
    void show_main_screen(const Rect& area);
    void show_status_card(const Rect& area);
    void show_login_screen(const Rect& area);
    void keep_login_in_view(float top, float edit_top, float bottom);
    void show_menu();
    void show_modals();
    // `above` draws what must stack above the question, inside its modal.
    void show_host_key_question(const std::function<void()>& above);
    void show_dialog();
    float show_kiosk_parts(float width, float height, std::vector<KeyPress>& presses);
    void choose(MenuItem item);
    void run_deadlines(FrameContext& frame);
    void handle_session_event(SessionEvent& event);
    // Feeds the output taken so far to the terminal until `until`; false
    // when some is left for the next frame.
    bool feed_output(std::chrono::steady_clock::time_point until);
    void handle_ssh_end(const SessionEnd& end);
    void save_login();
    void init_login_form();
    // The server text of the saved login.
    std::string saved_server_text() const;
    bool server_fixed() const;
    void start_ssh(SshParams params);
    // The clock as the current frame read it.
    MonoTime clock_now() const { return frame_now_; }
    void replace_term();
    MenuButtonClaim menu_claim() const;
    // Call in every auto-sized window before End(); see auto_size_settled.
    void settle_auto_size();

    SessionStarters starters_;
    // Output taken from the channel and not yet fed to the terminal: at most
    // one event's bytes, from `partial_output_fed_` on.
    std::vector<std::uint8_t> partial_output_;
    std::size_t partial_output_fed_ = 0;
    // Where the menu was drawn last, to tell presses inside it from outside.
    Rect menu_rect_;
    // The first auto-sized window of the frame that still has to fit its
    // content.
    std::optional<std::string> unfitted_window_;
    bool unsettled_ = false; // the next frame shows what this one asked for
    MonoTime frame_now_ = std::chrono::steady_clock::now();
    bool repaint_soon_ = false; // a deadline was moved to now
    bool animating_ = false;    // a spinner turns
    Rect kiosk_strips_;         // the status bar and keyboard, which a press may use under a dialog
    MaskedEdit masked_edit_;    // the password and PIN edits
    ToolkitClipboard toolkit_clipboard_{ImGui::GetIO()};
};

} // namespace kelp
