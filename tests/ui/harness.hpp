#pragma once
// Drives AppState headlessly: an ImGui context without a window, a frame
// context with a clock the test moves, and a session double that records
// what the application writes and how it resizes.

#include "session/local/local_session.hpp"
#include "ui/app_state.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <memory>
#include <string>
#include <vector>

namespace kelp::testing {

struct SessionRecord {
    std::vector<std::string> writes;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> resizes;
};

class RecordingHandle final : public SessionHandle {
public:
    explicit RecordingHandle(std::shared_ptr<SessionRecord> record) : record_(std::move(record)) {}
    void write(std::span<const std::uint8_t> bytes) const override {
        record_->writes.emplace_back(bytes.begin(), bytes.end());
    }
    void resize(std::uint16_t cols, std::uint16_t rows) const override { record_->resizes.emplace_back(cols, rows); }

private:
    std::shared_ptr<SessionRecord> record_;
};

// Every local program the application starts, with its sink for events.
struct StartedLocal {
    LocalProgram program;
    EventSink sink;
    std::shared_ptr<SessionRecord> record;
};

// Every SSH connection the application starts, with its sink for events.
struct StartedRemote {
    SshParams params;
    EventSink sink;
    std::shared_ptr<SessionRecord> record;
};

class FakeFrame final : public FrameContext {
public:
    void request_repaint() override { ++repaints; }
    void request_repaint_after(std::chrono::milliseconds delay) override { repaint_after.push_back(delay); }
    // Not honoured: each frame is shown as drawn, one drawing a frame.
    bool request_discard(std::string_view reason) override {
        discards.emplace_back(reason);
        return false;
    }
    void close() override { closed = true; }
    ViewportState viewport() const override { return view; }
    std::chrono::steady_clock::time_point now() const override { return clock; }
    std::chrono::microseconds drawing_and_input() const override { return drawing; }

    int repaints = 0;
    std::vector<std::chrono::milliseconds> repaint_after;
    std::vector<std::string> discards; // the reasons asked with
    bool closed = false;
    ViewportState view{.minimised = false, .maximised = false, .fullscreen = false, .inner_width = 1000,
                       .inner_height = 600};
    std::chrono::steady_clock::time_point clock{std::chrono::seconds(1000)};
    std::chrono::microseconds drawing{0};
};

inline Config local_config(std::string program = "prog") {
    Config config;
    config.app.name = "Test";
    config.app.id = "org.example.Test";
    config.app.binary = "test-app";
    config.local = Local{.program = std::move(program), .args = {}, .on_exit = LocalOnExit::Close, .depends = {}};
    return config;
}

class Harness {
public:
    explicit Harness(Config config, bool kiosk = false, ImVec2 display = {1000, 600}) {
        ImGui::SetCurrentContext(ImGui::CreateContext());
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = display;
        io.DeltaTime = 1.0f / 60;
        CreationContext context{.repaint = std::make_shared<const RepaintCallback>([] {})};
        SessionStarters starters{.local = [this](const LocalProgram& program, SharedRepaint repaint) {
            auto [sink, events] = event_channel(std::move(repaint));
            auto record = std::make_shared<SessionRecord>();
            started.push_back({program, sink, record});
            return Session{std::move(events), std::make_unique<RecordingHandle>(record)};
        }};
        starters.ssh = [this](const asio::any_io_executor&, SshParams params, SharedRepaint repaint) {
            auto [sink, events] = event_channel(std::move(repaint));
            auto record = std::make_shared<SessionRecord>();
            started_ssh.push_back({std::move(params), sink, record});
            return Session{std::move(events), std::make_unique<RecordingHandle>(record)};
        };
        app = std::make_unique<AppState>(context, std::move(config), asio::any_io_executor{}, kiosk, starters);
        unsigned char* pixels = nullptr;
        int w = 0;
        int h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(1));
    }
    ~Harness() {
        app.reset();
        ImGui::DestroyContext();
    }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // One frame with this input. ImGui sees the same pointer and buttons.
    void frame(FrameInput input = {}) {
        ImGuiIO& io = ImGui::GetIO();
        const std::optional<Point> pos = input.latest_pos;
        io.MousePos = pos ? ImVec2{pos->x, pos->y} : ImVec2{-FLT_MAX, -FLT_MAX};
        for (const auto& b : input.buttons) io.MouseDown[static_cast<int>(b.button) == 0   ? 0
                                                         : static_cast<int>(b.button) == 1 ? 2
                                                                                           : 1] = b.pressed;
        io.KeyShift = input.modifiers.shift;
        io.KeyCtrl = input.modifiers.ctrl;
        FrameInput& target = app->input();
        target = std::move(input);
        ImGui::NewFrame();
        app->frame_update(frame_context);
        app->frame_ui(frame_context);
        ImGui::Render();
        // Buttons released in this frame stay up for the next.
    }

    // Clicks at a point: a frame with the button down, then one with it up.
    void click(Point p, PointerButton button = PointerButton::Primary) {
        FrameInput down;
        down.latest_pos = p;
        down.buttons.push_back({button, true, p, {}});
        frame(std::move(down));
        FrameInput up;
        up.latest_pos = p;
        up.buttons.push_back({button, false, p, {}});
        frame(std::move(up));
    }

    // Output from the current local program, then a frame to take it in.
    void output(std::string_view bytes) {
        started.back().sink.send(SessionEvent::Output{{bytes.begin(), bytes.end()}});
    }

    static ImGuiWindow* window(const char* name) { return ImGui::FindWindowByName(name); }

    std::unique_ptr<AppState> app;
    FakeFrame frame_context;
    std::vector<StartedLocal> started;
    std::vector<StartedRemote> started_ssh;
};

} // namespace kelp::testing
