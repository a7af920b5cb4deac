#include "ui/app_state.hpp"

#include "config/data_dir.hpp"
#include "session/local/local_session.hpp"
#include "schema/parsers.hpp"
#include "schema/unicode_space.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

#include <cstdio>

namespace kelp {

namespace {

constexpr std::string_view BINARY_NAME_WARNING =
    "Please use a different binary name than kelpdrift! If you don't know what this is about, contact the "
    "maintainer of your application.";

constexpr std::uint16_t DEFAULT_COLS = 120;
constexpr std::uint16_t DEFAULT_ROWS = 35;
// A frame's time for output: nine times what the rest of a busy frame took
// (drawing, input), so that a flood loses a tenth of its speed to drawing at
// most, within bounds that keep typing prompt on any renderer.
constexpr int OUTPUT_SHARE = 9;
constexpr std::chrono::milliseconds MIN_OUTPUT_BUDGET{8};
constexpr std::chrono::milliseconds MAX_OUTPUT_BUDGET{50};
// Output taken in one frame from which on the frame waits for more within
// its budget instead of drawing at once: a producer that fills the terminal
// faster than it is drawn gets a frame per budget, not a frame for each
// time the channel runs dry. Less is a burst, drawn at once.
constexpr std::size_t FLOOD_BYTES = 64u << 10;
// A flood wakes the frame for this much output at a time.
constexpr std::size_t FLOOD_BATCH = 64u << 10;
// A flood that stops this long is over for now: the frame draws.
constexpr std::chrono::milliseconds FLOOD_PAUSE{4};

void warn(std::string_view text) {
    const std::string line = "warning: " + std::string(text) + "\n";
    std::fputs(line.c_str(), stderr);
}

// Touch screens need bigger targets; these replace ImGui's defaults.
void enlarge_for_touch(ImGuiStyle& style, UiMetrics& metrics) {
    style.ItemSpacing = {10, 10};
    style.FramePadding = {14, 10};
    metrics.interact_height = 40;
}

Rgba to_rgba(Color c) { return {c.r, c.g, c.b, c.a}; }

} // namespace

SessionStarters SessionStarters::real() {
    return {.local = [](const LocalProgram& program,
                        SharedRepaint repaint) { return spawn_local_session(program, std::move(repaint)); },
            .ssh = [](const asio::any_io_executor& executor, SshParams params, SharedRepaint repaint) {
                return spawn_ssh_session(executor, std::move(params), std::move(repaint));
            }};
}

AppState::AppState(CreationContext& context, Config config_in, asio::any_io_executor runtime_in, bool kiosk_in,
                   SessionStarters starters, std::optional<Fonts> built_fonts)
    : runtime(std::move(runtime_in)),
      repaint(context.repaint),
      config(std::move(config_in)),
      kiosk(kiosk_in),
      term(config.terminal.rows.value_or(DEFAULT_ROWS), config.terminal.cols.value_or(DEFAULT_COLS)),
      starters_(std::move(starters)) {
    ImGui::StyleColorsDark();
    fill_opaquely(ImGui::GetStyle());
    fonts = built_fonts ? *built_fonts : install_fonts(*ImGui::GetIO().Fonts, config.terminal.font_size, kiosk);
    term_font = fonts.terminal;
    if (kiosk) enlarge_for_touch(ImGui::GetStyle(), metrics);

    data_dir = kelp::data_dir(config.app.id);
    if (config.ssh && data_dir) setup = read_setup(*data_dir / "setup.toml");
    credentials = choose_credential_store(config.ssh && config.ssh->credentials == CredentialsMode::Unsafe, data_dir);
    init_login_form();

    if (config.app.binary == PROGRAM_NAME) {
        warn(BINARY_NAME_WARNING);
        banners.push_back({std::string(BINARY_NAME_WARNING), true});
    }
    if (config.ssh && config.ssh->credentials == CredentialsMode::Unsafe && config.ssh->unsafe_warning) {
        warn(config.text.unsafe_credentials);
        banners.push_back({config.text.unsafe_credentials, false});
        unsafe_warning_shown = true;
    }

    foreground = to_rgba(parse_color(config.terminal.foreground));
    background = to_rgba(parse_color(config.terminal.background));

    if (kiosk) {
        keyboard = KeyboardState{.rows = parse_keyboard(config.kiosk.keyboard),
                                 .shift_rows = parse_keyboard(config.kiosk.keyboard_shift),
                                 .overlay = config.kiosk.keyboard_mode == KeyboardMode::Overlay};
    }

    if (!kiosk && !config.terminal.cols && !config.terminal.rows) {
        window = WindowGeometry{.dir = data_dir, .pending = {}, .changed_at = {}, .saved = {}};
    }

    if (config.local) {
        start_local();
    } else if (has_saved_login()) {
        connect_saved(Screen::Reconnecting{});
    }
}

AppState::~AppState() {
    // The session goes before anything it might still call back into.
    host_key_prompt.reset();
    session.reset();
    session_password.reset();
}

void AppState::handle_event(const SDL_Event& event) { sdl_input.handle(event); }

void AppState::on_exit() {
    if (window) save_window_size(*window);
}

void AppState::frame_update(FrameContext& frame) {
    pump_session_events(frame);
    if (window) track_window_size(*window, frame);
    // The connecting spinner turns without any input.
    if (screen.is<Screen::Connecting>()) frame.request_repaint_after(ANIMATION_FRAME);
    if (exit_requested) frame.close();
}

void AppState::replace_term() {
    // What is left of the old terminal's output belongs to it.
    partial_output_.clear();
    partial_output_fed_ = 0;
    term = Term(term.rows, term.cols);
    vt_parser.reset();
    mouse = MouseState{};
}

void AppState::start_local() {
    session.reset();
    replace_term();
    if (!config.local) return;
    const LocalProgram program{
        .program = config.local->program,
        .args = config.local->args,
        .term = config.terminal.term,
        .cols = static_cast<std::uint16_t>(std::min<std::size_t>(term.cols, 0xFFFF)),
        .rows = static_cast<std::uint16_t>(std::min<std::size_t>(term.rows, 0xFFFF)),
    };
    session = starters_.local(program, repaint);
    screen = Screen::Running{};
}

void AppState::pump_session_events(FrameContext& frame) {
    frame_now_ = frame.now();
    // Output gets a bounded share of each frame, so that what is typed
    // meanwhile, and its effect, reach the screen during a flood too; the
    // rest waits in the channel, in order, for the next frame.
    const auto until = output_clock.now() + std::clamp<std::chrono::microseconds>(
                                                OUTPUT_SHARE * frame.drawing_and_input(), MIN_OUTPUT_BUDGET,
                                                MAX_OUTPUT_BUDGET);
    std::size_t taken = 0;
    bool more = !feed_output(until);
    while (!more && session) {
        auto event = session->events.try_receive();
        if (!event) {
            if (taken < FLOOD_BYTES) break;
            if (!output_clock.wait_for_output(session->events, FLOOD_BATCH,
                                              std::min(until, output_clock.now() + FLOOD_PAUSE))) {
                break;
            }
            continue;
        }
        if (const auto* output = event->get_if<SessionEvent::Output>()) taken += output->bytes.size();
        handle_session_event(*event);
        more = !feed_output(until) || output_clock.now() >= until;
    }
    if (more) frame.request_repaint();
    run_deadlines(frame);
}

void AppState::handle_session_event(SessionEvent& event) {
    std::visit(
        [&](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, SessionEvent::Output>) {
                partial_output_ = std::move(e.bytes);
                partial_output_fed_ = 0;
            } else if constexpr (std::is_same_v<E, HostKeyPrompt>) {
                // Releasing a pending question answers it with no.
                host_key_prompt.reset();
                host_key_prompt.emplace(std::move(e));
            } else if constexpr (std::is_same_v<E, SessionEvent::Started>) {
                if (screen.is<Screen::Connecting>()) save_login();
                replace_term();
                screen = Screen::Running{};
            } else if constexpr (std::is_same_v<E, SessionEvent::Ended>) {
                handle_session_end(e.end);
            }
        },
        event.value);
}

bool AppState::feed_output(std::chrono::steady_clock::time_point until) {
    // Small enough that the one slice that overruns the budget costs little,
    // also when its bytes clear a large screen again and again.
    constexpr std::size_t SLICE = 1024;
    while (partial_output_fed_ < partial_output_.size()) {
        if (output_clock.now() >= until) return false;
        const std::size_t count = std::min(SLICE, partial_output_.size() - partial_output_fed_);
        vt_parser.advance(term, std::span<const std::uint8_t>(partial_output_.data() + partial_output_fed_, count));
        partial_output_fed_ += count;
    }
    partial_output_.clear();
    partial_output_fed_ = 0;
    return true;
}

void AppState::handle_session_end(const SessionEnd& end) {
    session.reset();
    host_key_prompt.reset();
    if (config.local) {
        const Local& local = *config.local;
        if (end.is<SessionEnd::NotFound>()) {
            screen = Screen::Failed{fill_template(config.text.program_missing, {{"program", local.program}})};
        } else if (const auto* failed = end.get_if<SessionEnd::Failed>()) {
            screen = Screen::Failed{fill_template(config.text.start_failed,
                                                           {{"program", local.program}, {"error", failed->text}})};
        } else {
            switch (local.on_exit) {
            case LocalOnExit::Restart: start_local(); break;
            case LocalOnExit::Close: exit_requested = true; break;
            }
        }
        return;
    }
    if (config.ssh) handle_ssh_end(end);
}

void AppState::run_deadlines(FrameContext& frame) {
    const MonoTime now = frame.now();
    std::optional<MonoTime> deadline;
    if (const auto* s = screen.get_if<Screen::Interrupted>(); s && !session) deadline = s->retry_at;
    if (const auto* s = screen.get_if<Screen::Lost>(); s && !session) deadline = s->reinit_at;
    if (const auto* s = screen.get_if<Screen::KeyChanged>(); s && s->accept_at && !dialog) deadline = s->accept_at;
    if (!deadline) return;
    if (now < *deadline) {
        constexpr std::chrono::milliseconds COUNTDOWN_TICK{250};
        const auto rest = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now);
        frame.request_repaint_after(std::min(rest, COUNTDOWN_TICK));
        return;
    }
    if (screen.is<Screen::KeyChanged>()) {
        trust_host_key();
    } else {
        // The expired screen stays on display while the reconnection runs.
        connect_saved(screen);
    }
}

bool AppState::terminal_takes_input() const {
    return screen.is<Screen::Running>() && !dialog && menu.phase == MenuPhase::Closed && !host_key_prompt;
}

MenuButtonClaim AppState::menu_claim() const {
    switch (config.menu.open_on) {
    case OpenOn::RightClick: return MenuButtonClaim::Always;
    case OpenOn::ShiftRightClick: return MenuButtonClaim::WithShift;
    }
    return MenuButtonClaim::Always;
}

std::vector<MenuItem> AppState::menu_items() const {
    if (config.local) return {MenuItem::Restart};
    if (screen.is<Screen::Login>() || screen.is<Screen::Connecting>()) {
        if (setup) return {MenuItem::Logout, MenuItem::Exit};
        return {MenuItem::Exit};
    }
    if (setup) return {MenuItem::Reinitialize, MenuItem::Logout};
    return {};
}

void AppState::choose(MenuItem item) {
    switch (item) {
    case MenuItem::Restart: start_local(); break;
    case MenuItem::Reinitialize: connect_saved(Screen::Reconnecting{}); break;
    case MenuItem::Logout: dialog = Dialog{.kind = Dialog::Logout{}, .typed_pin = {}, .wrong_pin = false}; break;
    case MenuItem::Exit:
        if (pin_guards()) {
            dialog = Dialog{.kind = Dialog::Pin{PinAction::Exit}, .typed_pin = {}, .wrong_pin = false};
        } else {
            exit_requested = true;
        }
        break;
    }
}

} // namespace kelp
