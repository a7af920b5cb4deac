// The window runner in this process, on a private X server, driving small
// applications that record what they were asked to do.

#include "app/runner.hpp"

#include "process.hpp"
#include "support/x_server.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <SDL_opengl.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Last: its macros (None, Bool) would rename what the headers above declare.
#include <SDL_syswm.h>
#include <X11/Xutil.h>

// The GL driver and the message bus keep allocations for the life of the
// process, some made from JIT-compiled code whose stacks cannot be named for
// a suppression. In sanitized builds the leak checker looks away while the
// window runs; the weak symbols are absent in plain builds.
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libX11.so\nleak:libGLX_mesa.so\nleak:swrast_dri.so\nleak:libLLVM\n";
}

// Pictures the runner has shown in this process. The runner's own call
// lands here, ahead of SDL's, so that a picture shown and at once drawn over
// is still counted.
std::atomic<int> swaps_seen{0};

extern "C" void SDL_GL_SwapWindow(SDL_Window* window) {
    using Swap = void (*)(SDL_Window*);
    static const auto sdl_swap = reinterpret_cast<Swap>(::dlsym(RTLD_NEXT, "SDL_GL_SwapWindow"));
    ++swaps_seen;
    sdl_swap(window);
}

namespace kelp {
namespace {

using namespace std::chrono_literals;
using testing_support::XServer;

// Each test is a process of its own: pointing DISPLAY at its server touches
// no other test.
class Runner : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(server_.display().empty()) << "Xvfb did not start";
        ::setenv("DISPLAY", server_.display().c_str(), 1);
        if (__lsan_disable != nullptr) __lsan_disable();
    }
    void TearDown() override {
        if (__lsan_enable != nullptr) __lsan_enable();
    }

    static WindowOptions options() {
        WindowOptions options;
        options.title = "Runner test";
        options.app_id = "org.example.RunnerTest";
        options.width = 800;
        options.height = 600;
        return options;
    }

private:
    XServer server_{"1600x1000x24"};
};

struct Record {
    int frames = 0;
    int events = 0;
    int exits = 0;
    int frames_at_exit = -1;
    ViewportState first_viewport;
};

// Closes after `frames_wanted` frames, asking for each next one after a delay;
// `in_frame` runs in each drawing step.
class CountingApp final : public FrameApp {
public:
    CountingApp(Record& record, int frames_wanted, std::function<void()> in_frame = {})
        : record_(record), frames_wanted_(frames_wanted), in_frame_(std::move(in_frame)) {}
    void handle_event(const SDL_Event&) override { ++record_.events; }
    void update(FrameContext& frame) override {
        if (record_.frames == 0) record_.first_viewport = frame.viewport();
        ++record_.frames;
        if (record_.frames >= frames_wanted_) {
            frame.close();
        } else {
            frame.request_repaint_after(10ms);
        }
    }
    void ui(FrameContext&) override {
        ImGui::Text("frame %d", record_.frames);
        if (in_frame_) in_frame_();
    }
    void on_exit() override {
        ++record_.exits;
        record_.frames_at_exit = record_.frames;
    }

private:
    Record& record_;
    int frames_wanted_;
    std::function<void()> in_frame_;
};

TEST_F(Runner, DelayedRepaintsDriveFramesUntilTheAppCloses) {
    Record record;
    auto result = run_window(options(), [&](CreationContext&) {
        EXPECT_NE(ImGui::GetCurrentContext(), nullptr) << "the creator may register fonts";
        return std::make_unique<CountingApp>(record, 5);
    });
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(record.frames, 5) << "close ends the loop at the end of its frame";
    EXPECT_EQ(record.exits, 1);
    EXPECT_EQ(record.frames_at_exit, 5);
    EXPECT_GT(record.events, 0) << "window events reach the application";
    EXPECT_EQ(record.first_viewport.inner_width, 800);
    EXPECT_EQ(record.first_viewport.inner_height, 600);
    EXPECT_FALSE(record.first_viewport.fullscreen);
    EXPECT_FALSE(record.first_viewport.minimised);
    EXPECT_EQ(std::getenv("SDL_VIDEO_X11_WMCLASS"), nullptr) << "the class is not passed on to children";
}

// Idles after its first frames until a repaint from another thread arrives.
class WakeApp final : public FrameApp {
public:
    WakeApp(std::atomic<bool>& woken, std::atomic<int>& frames) : woken_(woken), frames_(frames) {}
    void update(FrameContext& frame) override {
        ++frames_;
        if (woken_.load()) frame.close();
    }
    void ui(FrameContext&) override {}

private:
    std::atomic<bool>& woken_;
    std::atomic<int>& frames_;
};

TEST_F(Runner, ARepaintFromAnotherThreadWakesTheIdleWindow) {
    std::atomic<bool> woken{false};
    std::atomic<int> frames{0};
    int frames_while_idle = -1;
    std::jthread waker;
    auto result = run_window(options(), [&](CreationContext& context) {
        waker = std::jthread([&, repaint = context.repaint] {
            std::this_thread::sleep_for(500ms);
            frames_while_idle = frames.load();
            woken.store(true);
            (*repaint)();
        });
        return std::make_unique<WakeApp>(woken, frames);
    });
    ASSERT_TRUE(result) << result.error();
    waker.join();
    EXPECT_TRUE(woken.load());
    // The first frame and those the window's own events asked for; an idle
    // window that kept drawing would have hundreds.
    EXPECT_LE(frames_while_idle, 6);
    EXPECT_GT(frames.load(), frames_while_idle) << "the wake-up draws a frame, which closes";
}

// Reads the input of each drawing step with `look` until it says it saw
// what it waits for, or gives up after a while rather than hang the test.
// When `discarding`, every frame's drawing is thrown away once and drawn
// again.
// Batched, the first frame waits until xdotool is done, as a busy machine's
// slow frame would, so that all of its input is taken at once; and the
// frames up to `focus_due_until` ask for the keyboard focus.
struct Batching {
    const std::atomic<bool>* typed = nullptr;
    int focus_due_until = 0;
};

class InputApp final : public FrameApp {
public:
    InputApp(std::atomic<int>& frames, std::function<bool()> look, bool discarding, Batching batching = {})
        : frames_(frames), look_(std::move(look)), discarding_(discarding), batching_(batching) {}
    bool focus_request_due() const override { return frames_ < batching_.focus_due_until; }
    void update(FrameContext& frame) override {
        ++frames_;
        if (frames_ == 1 && batching_.typed != nullptr) {
            while (!batching_.typed->load()) std::this_thread::sleep_for(10ms);
        }
        if (start_ == std::chrono::steady_clock::time_point{}) start_ = frame.now();
        if (seen_ || frame.now() - start_ > 30s) {
            frame.close();
        } else {
            frame.request_repaint_after(200ms);
        }
    }
    void ui(FrameContext& frame) override {
        if (discarding_) frame.request_discard("input test");
        seen_ = look_() || seen_;
    }

private:
    std::atomic<int>& frames_;
    std::function<bool()> look_;
    bool discarding_;
    Batching batching_;
    bool seen_ = false;
    std::chrono::steady_clock::time_point start_{};
};

// Runs the window while xdotool, once the first frame is started, moves the
// pointer into it and then does what `actions` say; `frames` counts the
// frames drawn. With `one_batch`, the first frame takes all of it at once.
std::expected<void, std::string> run_with_xdotool(const WindowOptions& options, std::vector<std::string> actions,
                                                  std::function<bool()> look, bool discarding = false,
                                                  bool one_batch = false, int focus_due_until = 0,
                                                  std::atomic<int>* counted = nullptr) {
    std::atomic<int> own_frames{0};
    std::atomic<int>& frames = counted != nullptr ? *counted : own_frames;
    std::atomic<bool> typed{false};
    std::jthread typist;
    return run_window(options, [&](CreationContext&) {
        typist = std::jthread([&frames, &typed, actions = std::move(actions)] {
            while (frames.load() == 0) std::this_thread::sleep_for(20ms);
            std::vector<std::string> args{"search", "--sync", "--name", "Runner test", "mousemove",
                                          "--sync", "--window", "%1", "40", "40"};
            args.insert(args.end(), actions.begin(), actions.end());
            testing_support::run_program("/usr/bin/xdotool", args);
            typed.store(true);
        });
        const Batching batching{one_batch ? &typed : nullptr, focus_due_until};
        return std::make_unique<InputApp>(frames, std::move(look), discarding, batching);
    });
}

TEST_F(Runner, APressAndReleaseInOneBatchStillReachTheFrame) {
    bool clicked = false;
    bool entered = false;
    auto result = run_with_xdotool(options(), {"click", "1", "key", "--delay", "0", "Return"}, [&] {
        clicked = clicked || ImGui::IsMouseClicked(ImGuiMouseButton_Left);
        entered = entered || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter));
        return clicked && entered;
    });
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(entered);
}

TEST_F(Runner, TwoClicksInOneBatchAreTwoClicks) {
    int clicks = 0;
    auto result = run_with_xdotool(options(), {"click", "--repeat", "2", "--delay", "0", "1"}, [&] {
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) ++clicks;
        return clicks >= 2;
    });
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(clicks, 2);
}

// Taps that a slow frame leaves queued are each seen where they happened:
// ImGui knows one pointer position a frame, and a move taken with a tap
// would carry the tap to where the pointer went next.
TEST_F(Runner, TapsQueuedInOneBatchLandWhereEachHappened) {
    std::vector<ImVec2> clicks;
    auto result = run_with_xdotool(
        options(), {"click", "1", "mousemove", "--window", "%1", "300", "200", "click", "1"},
        [&] {
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) clicks.push_back(ImGui::GetIO().MousePos);
            return clicks.size() >= 2;
        },
        false, true);
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[0].x, 40);
    EXPECT_EQ(clicks[0].y, 40);
    EXPECT_EQ(clicks[1].x, 300);
    EXPECT_EQ(clicks[1].y, 200);
}

// What may move the keyboard focus, taken in one batch with typing after
// it, has the typing wait for a later frame: the field that takes the
// focus in the frame of a click, or in the frame after an Enter (a
// dialog or form that hands over to another) or a request for the focus,
// drops the typing of the frame in which it lands.
struct FocusMove {
    std::vector<std::string> actions;
    bool click;          // else the Enter key, or neither
    int focus_due_until; // the frames that ask for the focus
    const char* why;
};

void PrintTo(const FocusMove& move, std::ostream* out) { *out << move.why; }

class TypingAfter : public Runner, public testing::WithParamInterface<FocusMove> {};

TEST_P(TypingAfter, WaitsForALaterFrame) {
    const FocusMove& c = GetParam();
    std::atomic<int> frames{0};
    int moved_at = 0; // the frame of the click or the Enter
    int typed_at = 0;
    std::string typed;
    auto result = run_with_xdotool(
        options(), c.actions,
        [&] {
            const bool moved = c.click ? ImGui::IsMouseClicked(ImGuiMouseButton_Left)
                                       : ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false);
            if (moved && moved_at == 0) moved_at = frames.load();
            for (const ImWchar ch : ImGui::GetIO().InputQueueCharacters) {
                if (typed_at == 0) typed_at = frames.load();
                typed.push_back(static_cast<char>(ch));
            }
            return typed.size() >= 2;
        },
        false, true, c.focus_due_until, &frames);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(typed, "ab");
    if (c.focus_due_until > 0) {
        EXPECT_GE(typed_at, c.focus_due_until);
    } else {
        EXPECT_GT(moved_at, 0);
        EXPECT_GT(typed_at, moved_at);
    }
}

INSTANTIATE_TEST_SUITE_P(Runner, TypingAfter,
                         testing::Values(FocusMove{{"click", "1", "type", "ab"}, true, 0, "AClick"},
                                         FocusMove{{"key", "Return", "type", "ab"}, false, 0, "TheEnterKey"},
                                         FocusMove{{"type", "ab"}, false, 3, "ARequestForTheFocus"}),
                         [](const auto& info) { return std::string(info.param.why); });

// A click, a typed text and the Enter key, each seen once: the drawing
// that takes them is thrown away, and the run again gets none of them.
TEST_F(Runner, TheInputOfADiscardedDrawingIsSeenOnce) {
    int clicks = 0;
    int enters = 0;
    std::string typed;
    auto result = run_with_xdotool(
        options(), {"click", "1", "key", "--delay", "0", "Return", "type", "--delay", "0", "ab"},
        [&] {
            if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) ++clicks;
            if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false)) ++enters;
            for (const ImWchar c : ImGui::GetIO().InputQueueCharacters) typed.push_back(static_cast<char>(c));
            return clicks > 0 && enters > 0 && typed.size() >= 2;
        },
        true);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(enters, 1);
    EXPECT_EQ(typed, "ab");
}

// Draws for a while in every frame and idles longer between frames,
// keeping what each frame says of the one before.
class SlowDrawingApp final : public FrameApp {
public:
    explicit SlowDrawingApp(std::vector<std::chrono::microseconds>& reported) : reported_(reported) {}
    void update(FrameContext& frame) override {
        // The first frame's report holds the renderer's own start.
        if (frames_++ > 1) reported_.push_back(frame.drawing_and_input());
        if (frames_ == 5) {
            frame.close();
        } else {
            frame.request_repaint_after(300ms);
        }
    }
    void ui(FrameContext&) override {
        const auto until = std::chrono::steady_clock::now() + 20ms;
        while (std::chrono::steady_clock::now() < until) ImGui::Text("drawing");
    }

private:
    std::vector<std::chrono::microseconds>& reported_;
    int frames_ = 0;
};

TEST_F(Runner, AFrameReportsItsDrawingAndInputWithoutTheIdleTimeBetweenFrames) {
    std::vector<std::chrono::microseconds> reported;
    auto result = run_window(options(), [&](CreationContext&) { return std::make_unique<SlowDrawingApp>(reported); });
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(reported.size(), 3u);
    for (const auto drawing : reported) {
        EXPECT_GE(drawing, 20ms) << "the drawing step counts";
        EXPECT_LT(drawing, 250ms) << "the 300 ms of idling between frames do not";
    }
}

// What the first frame finds of the fonts, and the texture that draws them.
struct FontsSeen {
    int fonts = 0;
    bool built = false;
    bool pixels_kept = true;
    int sources_kept = -1;
    GLint texture_format = 0;
    std::thread::id builder;
};

TEST_F(Runner, FontsBuiltWhileTheWindowOpensAreTheContextsAndDrawFromOneChannel) {
    FontsSeen seen;
    Record record;
    const FontBuilder build = [&](ImFontAtlas& atlas) {
        seen.builder = std::this_thread::get_id();
        atlas.AddFontDefault();
    };
    auto result = run_window(
        options(),
        [&](CreationContext&) {
            const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
            seen.fonts = atlas.Fonts.Size;
            seen.built = atlas.IsBuilt();
            return std::make_unique<CountingApp>(record, 2, [&] {
                const ImFontAtlas& fonts = *ImGui::GetIO().Fonts;
                seen.pixels_kept = fonts.TexPixelsAlpha8 != nullptr || fonts.TexPixelsRGBA32 != nullptr;
                seen.sources_kept = fonts.ConfigData.Size;
                GLint last = 0;
                glGetIntegerv(GL_TEXTURE_BINDING_2D, &last);
                glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::intptr_t>(fonts.TexID)));
                glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &seen.texture_format);
                glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last));
            });
        },
        build);
    ASSERT_TRUE(result) << result.error();
    EXPECT_NE(seen.builder, std::this_thread::get_id()) << "built on a thread of its own";
    EXPECT_EQ(seen.fonts, 1);
    EXPECT_TRUE(seen.built) << "the creator finds the atlas ready";
    EXPECT_EQ(seen.texture_format, GL_R8) << "one byte a pixel: the coverage";
    EXPECT_FALSE(seen.pixels_kept) << "the GPU has the pixels; the atlas keeps no copy";
    EXPECT_EQ(seen.sources_kept, 0) << "nor the fonts' data it was built from";
    EXPECT_EQ(record.frames, 2);
}

// The window's picture as the X server holds it, read over SDL's own
// connection: what the last swap put there reached the server before this.
std::vector<std::uint32_t> picture_on_screen() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    SDL_Window* window = SDL_GL_GetCurrentWindow();
    if (window == nullptr || SDL_GetWindowWMInfo(window, &info) == SDL_FALSE || info.subsystem != SDL_SYSWM_X11) {
        return {};
    }
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window, &width, &height);
    XImage* image = XGetImage(info.info.x11.display, info.info.x11.window, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xffffff));
    }
    XDestroyImage(image);
    return pixels;
}

// Pixels light in every channel.
long bright_pixels(const std::vector<std::uint32_t>& picture) {
    return std::count_if(picture.begin(), picture.end(), [](std::uint32_t p) {
        return std::min({p >> 16 & 0xff, p >> 8 & 0xff, p & 0xff}) > 180;
    });
}

// Draws the same text and white square in every frame, reads in each
// frame the picture that the frame before put on the screen, closes in its
// `frames`th frame and notes whether the fonts reached the GPU.
class PictureApp final : public FrameApp {
public:
    PictureApp(int frames, std::vector<std::vector<std::uint32_t>>& pictures, bool& textured)
        : frames_(frames), pictures_(pictures), textured_(textured) {}
    void update(FrameContext& frame) override {
        if (++frame_ > 1) pictures_.push_back(picture_on_screen());
        if (frame_ == frames_) {
            frame.close();
        } else {
            frame.request_repaint();
        }
    }
    void ui(FrameContext&) override {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("picture", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::Text("the text of every picture");
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::GetWindowDrawList()->AddRectFilled(at, {at.x + 40, at.y + 40}, IM_COL32_WHITE);
        ImGui::End();
    }
    void on_exit() override { textured_ = ImGui::GetIO().Fonts->TexID != ImTextureID{}; }

private:
    int frames_;
    int frame_ = 0;
    std::vector<std::vector<std::uint32_t>>& pictures_;
    bool& textured_;
};

TEST_F(Runner, TheRendererIsMadeReadyForTheFirstPictureOnly) {
    struct Case {
        int frames;
        bool textured;
        const char* why;
    };
    const Case cases[] = {
        {1, false, "a window closed in its first frame shows no picture: no shader, no font texture"},
        {3, true, "the first two pictures are read, each in the frame after it"},
    };
    for (const auto& c : cases) {
        std::vector<std::vector<std::uint32_t>> pictures;
        bool textured = !c.textured;
        auto result = run_window(options(), [&](CreationContext&) {
            return std::make_unique<PictureApp>(c.frames, pictures, textured);
        });
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(textured, c.textured) << c.why;
        ASSERT_EQ(pictures.size(), static_cast<std::size_t>(c.frames - 1)) << c.why;
        if (pictures.empty()) continue;
        ASSERT_FALSE(pictures[0].empty()) << "the window could not be read";
        const long square = 40 * 40;
        EXPECT_GT(bright_pixels(pictures[1]), square) << "the second picture: the square and the text";
        EXPECT_EQ(bright_pixels(pictures[0]), bright_pixels(pictures[1])) << "the first picture's text and fills";
        EXPECT_TRUE(pictures[0] == pictures[1]) << "the first picture is the same as the second";
    }
}

// Asks in every drawing step for its drawing to be thrown away, and draws
// the whole window white where that is granted and a white square where it
// is not; reads in each frame the picture that the frame before put on the
// screen and counts the pictures shown since, and closes in its `frames`th
// frame.
class DiscardingApp final : public FrameApp {
public:
    DiscardingApp(int frames, std::vector<std::vector<bool>>& granted,
                  std::vector<std::vector<std::uint32_t>>& pictures, std::vector<int>& shown)
        : frames_(frames), granted_(granted), pictures_(pictures), shown_(shown) {}
    void update(FrameContext& frame) override {
        if (++frame_ > 1) pictures_.push_back(picture_on_screen());
        shown_.push_back(swaps_seen.exchange(0));
        granted_.emplace_back();
        if (frame_ == frames_) {
            frame.close();
        } else {
            frame.request_repaint();
        }
    }
    void ui(FrameContext& frame) override {
        const bool thrown_away = frame.request_discard("discard test");
        granted_.back().push_back(thrown_away);
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize(size);
        ImGui::Begin("discarding", nullptr, ImGuiWindowFlags_NoDecoration);
        if (thrown_away) {
            ImGui::GetWindowDrawList()->AddRectFilled({0, 0}, size, IM_COL32_WHITE);
        } else {
            ImGui::GetWindowDrawList()->AddRectFilled({100, 100}, {140, 140}, IM_COL32_WHITE);
        }
        ImGui::End();
    }

private:
    int frames_;
    int frame_ = 0;
    std::vector<std::vector<bool>>& granted_;
    std::vector<std::vector<std::uint32_t>>& pictures_;
    std::vector<int>& shown_;
};

TEST_F(Runner, ADiscardedDrawingIsDrawnAgainAtOnceAndNeverShown) {
    std::vector<std::vector<bool>> granted;
    std::vector<std::vector<std::uint32_t>> pictures;
    std::vector<int> shown;
    swaps_seen = 0;
    auto result = run_window(options(), [&](CreationContext&) {
        return std::make_unique<DiscardingApp>(4, granted, pictures, shown);
    });
    ASSERT_TRUE(result) << result.error();
    const std::vector<std::vector<bool>> expected{
        {true, false}, {true, false}, {true, false}, {false}};
    EXPECT_EQ(granted, expected) << "one discard a frame, the drawing again shown; none when the window closes";
    EXPECT_EQ(shown, (std::vector<int>{0, 1, 1, 1})) << "one picture a frame: the discarded drawing is not one";
    EXPECT_EQ(swaps_seen, 0) << "the last frame closes the window unseen";
    ASSERT_EQ(pictures.size(), 3u);
    for (const auto& picture : pictures) {
        ASSERT_FALSE(picture.empty()) << "the window could not be read";
        EXPECT_EQ(bright_pixels(picture), 40 * 40) << "the square of the drawing again, with the fonts' texture";
    }
}

TEST_F(Runner, ARepaintAfterTheWindowClosedIsHarmless) {
    SharedRepaint kept;
    Record record;
    auto result = run_window(options(), [&](CreationContext& context) {
        kept = context.repaint;
        return std::make_unique<CountingApp>(record, 1);
    });
    ASSERT_TRUE(result);
    ASSERT_TRUE(kept);
    // A session thread that outlives the window may still ask for a repaint,
    // also once SDL is up again for someone else: nothing reaches it.
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    (*kept)();
    (*kept)();
    SDL_PumpEvents();
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_USEREVENT, SDL_LASTEVENT), 0);
    SDL_Quit();
}

// One text field with the keyboard focus, a frame every 100 ms; notes how
// many vertices each frame's field window holds.
class FieldApp final : public FrameApp {
public:
    FieldApp(int frames, std::vector<int>& drawn) : frames_(frames), drawn_(drawn) {}
    void update(FrameContext& frame) override {
        if (static_cast<int>(drawn_.size()) + 1 >= frames_) {
            frame.close();
        } else {
            frame.request_repaint_after(100ms);
        }
    }
    void ui(FrameContext&) override {
        ImGui::Begin("field");
        if (drawn_.empty()) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##text", text_.data(), text_.size());
        drawn_.push_back(ImGui::GetWindowDrawList()->VtxBuffer.Size);
        ImGui::End();
    }

private:
    int frames_;
    std::vector<int>& drawn_;
    std::array<char, 16> text_{};
};

// Frames come only when something asks for one: a text cursor that blinks
// would stay hidden until the next input whenever the last frame fell in
// its dark phase.
TEST_F(Runner, AFocusedFieldDrawsItsTextCursorInEveryFrame) {
    std::vector<int> drawn;
    auto result = run_window(options(), [&](CreationContext&) { return std::make_unique<FieldApp>(30, drawn); });
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(drawn.size(), 30u);
    // The focus lands in the second frame.
    for (std::size_t frame = 2; frame < drawn.size(); ++frame) {
        EXPECT_EQ(drawn[frame], drawn[1]) << "frame " << frame + 1;
    }
}

TEST_F(Runner, AnApplicationThatIsNotCreatedIsAnError) {
    auto result = run_window(options(), [](CreationContext&) { return std::unique_ptr<FrameApp>(); });
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().empty());
}

TEST(RunnerWithoutDisplay, ReportsThatTheWindowCannotOpen) {
    ::setenv("DISPLAY", ":31999", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    bool created = false;
    WindowOptions options;
    options.title = "x";
    options.width = 400;
    options.height = 300;
    auto result = run_window(options, [&](CreationContext&) {
        created = true;
        return std::unique_ptr<FrameApp>();
    });
    ASSERT_FALSE(result);
    EXPECT_FALSE(created);
    EXPECT_FALSE(result.error().empty());
}

} // namespace
} // namespace kelp
