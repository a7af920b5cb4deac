/*
 * Builds an AppState on a bare ImGui context and steps it frame by frame, with no window or
 * renderer. The injected SSH starter opens an event channel, keeps the sink in `started` and
 * returns the receiving end inside a Session; send() puts an event into the latest sink and pumps
 * it into the application at once. A TempConfigHome has to exist first, since the harness takes
 * its data folder from it.
 */
#pragma once
// Drives an SSH application headlessly: every connection it starts is
// recorded with its parameters and the sending end of its events, and the
// data directory is a fresh temporary folder.

#include "ui/harness.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace kelp::testing {

struct StartedSsh {
    SshParams params;
    EventSink sink;
};

// A temporary XDG_CONFIG_HOME; each test runs in its own process.
class TempConfigHome {
public:
    TempConfigHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelp-login-XXXXXX").string();
        root = mkdtemp(pattern.data());
        setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    }
    ~TempConfigHome() {
        // The error_code overload reports a failed removal instead of throwing; an exception
        // leaving a destructor would end the process.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    TempConfigHome(const TempConfigHome&) = delete;
    TempConfigHome& operator=(const TempConfigHome&) = delete;

    std::filesystem::path root;
};

inline Config ssh_config() {
    Config config;
    config.app.name = "Test";
    config.app.id = "org.example.Ssh";
    config.app.binary = "test-app";
    config.ssh = Ssh{};
    return config;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class SshHarness {
public:
    // With a runtime, connections are real SSH sessions on it.
    SshHarness(const TempConfigHome& home, Config config, bool kiosk = false,
               std::optional<asio::any_io_executor> runtime = std::nullopt) {
        data_dir = home.root / config.app.id;
        ImGui::SetCurrentContext(ImGui::CreateContext());
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = {1000, 600};
        io.DeltaTime = 1.0f / 60;
        CreationContext context{.repaint = std::make_shared<const RepaintCallback>([] {})};
        SessionStarters starters{
            .local = [](const LocalProgram&, SharedRepaint) -> Session { throw std::logic_error("no local here"); },
            .ssh = [this](const asio::any_io_executor&, SshParams params, SharedRepaint repaint) {
                auto [sink, events] = event_channel(std::move(repaint));
                started.push_back({std::move(params), sink});
                return Session{std::move(events), std::make_unique<RecordingHandle>(std::make_shared<SessionRecord>())};
            }};
        // Real sessions bypass the recorder: `started` stays empty, so send() and end() cannot be
        // used with a runtime.
        if (runtime) starters.ssh = SessionStarters::real().ssh;
        app = std::make_unique<AppState>(context, std::move(config), runtime.value_or(asio::any_io_executor{}), kiosk,
                                         starters);
        unsigned char* pixels = nullptr;
        int w = 0;
        int h = 0;
        // Fetching the pixels builds the font atlas, which NewFrame() needs and no renderer does
        // here; the pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(1));
    }
    ~SshHarness() {
        // Members are destroyed only after this body, so the application is dropped by hand while
        // its ImGui context still exists.
        app.reset();
        ImGui::DestroyContext();
    }
    // The recording starter captures `this`, so the harness must stay at one address.
    SshHarness(const SshHarness&) = delete;
    SshHarness& operator=(const SshHarness&) = delete;

    void frame() {
        ImGui::NewFrame();
        app->frame_update(clock);
        app->frame_ui(clock);
        ImGui::Render();
    }
    // An event from the latest connection, taken in by a pump.
    void send(SessionEvent event) {
        // Needs a started connection: back() on an empty vector is undefined.
        started.back().sink.send(std::move(event));
        app->pump_session_events(clock);
    }
    void end(SessionEnd end) { send(SessionEvent::Ended{std::move(end)}); }

    std::filesystem::path setup_file() const { return data_dir / "setup.toml"; }

    std::unique_ptr<AppState> app;
    FakeFrame clock;
    std::vector<StartedSsh> started;
    std::filesystem::path data_dir;
};

} // namespace kelp::testing
