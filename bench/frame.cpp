// The time of one headless frame that paints a full 120 x 35 screen whose
// colours and text change every frame.
#include "session/local/local_session.hpp"
#include "ui/app_state.hpp"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Stands in for the window's host: repaint requests go nowhere because main draws each frame
// itself, and request_discard answers false. Only now() is real, so the app sees wall time while
// ImGui gets a fixed step.
class BenchFrame final : public kelp::FrameContext {
public:
    void request_repaint() override {}
    void request_repaint_after(std::chrono::milliseconds) override {}
    bool request_discard(std::string_view) override { return false; }
    void close() override {}
    kelp::ViewportState viewport() const override { return {}; }
    Clock::time_point now() const override { return Clock::now(); }
    std::chrono::microseconds drawing_and_input() const override { return {}; }
};

// Drops input and resizes, since no program sits behind the session; its output comes from main
// through the event sink.
class NullHandle final : public kelp::SessionHandle {
public:
    void write(std::span<const std::uint8_t>) const override {}
    void resize(std::uint16_t, std::uint16_t) const override {}
};

// A whole screen of text, every cell with its own 256-colour pair.
std::string screenful(int frame) {
    std::string out = "\x1b[H";
    for (int row = 0; row < 35; ++row) {
        // Addressing each row directly avoids line feeds, so the bottom row cannot scroll the
        // screen.
        out += "\x1b[" + std::to_string(row + 1) + ";1H";
        for (int col = 0; col < 120; ++col) {
            // Neighbouring cells differ by one, wrapping at 256: frame 7, row 1, column 0 gives
            // 127, drawn in colour 127 on 128.
            const int k = (frame + row * 120 + col) % 256;
            out += "\x1b[38;5;" + std::to_string(k) + ";48;5;" + std::to_string(255 - k) + "m";
            // Stays within '!' to '~', one byte per cell and never a blank: k = 127 leaves 33,
            // which is 'B'.
            out.push_back(static_cast<char>('!' + (k % 94)));
        }
    }
    return out + "\x1b[0m";
}

} // namespace

int main() {
    ImGui::SetCurrentContext(ImGui::CreateContext());
    ImGuiIO& io = ImGui::GetIO();
    // Keeps ImGui from loading or saving window settings on disk.
    io.IniFilename = nullptr;
    io.DeltaTime = 1.0f / 60;

    kelp::Config config;
    config.app.name = "Bench";
    config.app.id = "org.kelpdrift.Bench";
    config.app.binary = "bench";
    config.local = kelp::Local{.program = "none", .args = {}, .on_exit = kelp::LocalOnExit::Close, .depends = {}};
    std::vector<kelp::EventSink> sinks;
    // Starts no process: it keeps the sending end in sinks, through which main plays the program,
    // and hands the receiving end to the session.
    kelp::SessionStarters starters{.local = [&](const kelp::LocalProgram&, kelp::SharedRepaint repaint) {
        auto [sink, events] = kelp::event_channel(std::move(repaint));
        sinks.push_back(sink);
        return kelp::Session{std::move(events), std::make_unique<NullHandle>()};
    }};
    kelp::CreationContext context{.repaint = std::make_shared<const kelp::RepaintCallback>([] {})};
    {
        kelp::AppState app(context, config, asio::any_io_executor{}, false, starters);
        unsigned char* pixels = nullptr;
        int w = 0;
        int h = 0;
        // Builds the font atlas, which NewFrame needs when no renderer backend does it. The
        // texture ID is a mere placeholder, as nothing draws with it.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(1));
        BenchFrame frame;

        // Measure the cells once, then size the display for exactly 120 x 35.
        io.DisplaySize = {1000, 700};
        ImGui::NewFrame();
        app.frame_update(frame);
        app.frame_ui(frame);
        ImGui::Render();
        // The spare half pixel keeps float rounding from costing a column or row.
        io.DisplaySize = {app.cell_width * 120 + 0.5f, app.row_height * 35 + 0.5f};

        constexpr int FRAMES = 300;
        std::vector<double> micros;
        std::vector<std::string> screens;
        // Built ahead so that composing text is not timed. The shift of 7 changes every cell's
        // colours and character between successive screens, also from the last back to the first.
        for (int i = 0; i < 16; ++i) screens.push_back(screenful(i * 7));
        for (int i = 0; i < FRAMES; ++i) {
            const std::string& bytes = screens[static_cast<std::size_t>(i) % screens.size()];
            // Queued before the clock starts; sinks must already hold the session's sink here.
            sinks.back().send(kelp::SessionEvent::Output{{bytes.begin(), bytes.end()}});
            const auto start = Clock::now();
            ImGui::NewFrame();
            app.frame_update(frame);
            app.frame_ui(frame);
            ImGui::Render();
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        // Sorted, the 300 samples give the median at index 150 and p95 at 285.
        std::sort(micros.begin(), micros.end());
        const std::string line = "frame (120x35, changing colours and text): median " +
                                 std::to_string(static_cast<long>(micros[micros.size() / 2])) + " us, p95 " +
                                 std::to_string(static_cast<long>(micros[micros.size() * 95 / 100])) +
                                 " us (goal: under 2000 us); grid " + std::to_string(app.term.cols) + "x" +
                                 std::to_string(app.term.rows) + "\n";
        std::fputs(line.c_str(), stdout);
    }
    ImGui::DestroyContext();
    return 0;
}
