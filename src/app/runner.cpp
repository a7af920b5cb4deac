#include "app/runner.hpp"

#include "app/display.hpp"
#include "app/font_atlas.hpp"
#include "app/imgui_feed.hpp"

#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <malloc.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace kelp {
namespace {

using Clock = std::chrono::steady_clock;

// SDL 2.26 takes the window class from these environment variables only
// (setting them as hints has no effect on X11).
constexpr const char* x11_class_variable = "SDL_VIDEO_X11_WMCLASS";
constexpr const char* wayland_class_variable = "SDL_VIDEO_WAYLAND_WMCLASS";
constexpr const char* glsl_version = "#version 130";
// Premultiplied grey 8/255 at alpha 180/255.
constexpr float clear_grey = 8.0f / 255.0f;
constexpr float clear_alpha = 180.0f / 255.0f;

// Shared with every copy of the repaint callback, which may outlive the
// window on a session thread: pushing stops once the event queue is gone.
struct WakeState {
    std::mutex mutex;
    bool open = true;
    Uint32 event_type = 0;
    std::atomic<std::uint64_t> requests{0};
    // One wake event in the queue is enough, however many threads ask.
    std::atomic<bool> queued{false};

    void wake() {
        requests.fetch_add(1, std::memory_order_relaxed);
        if (queued.exchange(true, std::memory_order_acq_rel)) return;
        std::lock_guard lock(mutex);
        if (!open) return;
        SDL_Event event{};
        event.type = event_type;
        // A full queue drops the event: let the next request try again.
        if (SDL_PushEvent(&event) <= 0) queued.store(false, std::memory_order_release);
    }
    void shut() {
        std::lock_guard lock(mutex);
        open = false;
    }
};

// Sets an environment variable for as long as it lives, then puts the old
// value back, so programs started from the window do not inherit it.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

struct SdlSystem {
    bool ok = false;
    SdlSystem() { ok = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0; }
    ~SdlSystem() {
        if (ok) SDL_Quit();
    }
    SdlSystem(const SdlSystem&) = delete;
    SdlSystem& operator=(const SdlSystem&) = delete;
};

struct WindowDeleter {
    void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
};
using WindowPtr = std::unique_ptr<SDL_Window, WindowDeleter>;

struct GlContext {
    SDL_GLContext context = nullptr;
    explicit GlContext(SDL_Window* window) : context(SDL_GL_CreateContext(window)) {}
    ~GlContext() {
        if (context != nullptr) SDL_GL_DeleteContext(context);
    }
    GlContext(const GlContext&) = delete;
    GlContext& operator=(const GlContext&) = delete;
};

// The ImGui context over the fonts' atlas (its own when none is given) and
// both backends, torn down in reverse order.
struct ImGuiSystem {
    std::unique_ptr<ImFontAtlas> fonts;
    bool sdl_backend = false;
    bool gl_backend = false;
    ImGuiSystem(SDL_Window* window, SDL_GLContext gl, std::unique_ptr<ImFontAtlas> atlas) : fonts(std::move(atlas)) {
        IMGUI_CHECKVERSION();
        ImGui::CreateContext(fonts.get());
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr; // no imgui.ini in the working directory
        io.LogFilename = nullptr;
        // Frames are drawn on demand only: a blinking text cursor would stop
        // in whatever phase the last frame caught, hidden as often as not.
        io.ConfigInputTextCursorBlink = false;
        ImGui::StyleColorsDark();
        sdl_backend = ImGui_ImplSDL2_InitForOpenGL(window, gl);
        gl_backend = sdl_backend && ImGui_ImplOpenGL3_Init(glsl_version);
    }
    ~ImGuiSystem() {
        if (gl_backend) ImGui_ImplOpenGL3_Shutdown();
        if (sdl_backend) ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext();
    }
    ImGuiSystem(const ImGuiSystem&) = delete;
    ImGuiSystem& operator=(const ImGuiSystem&) = delete;
};

void set_icon(SDL_Window* window, const IconImage& icon) {
    if (icon.width == 0 || icon.height == 0 ||
        icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) {
        return;
    }
    // SDL only reads the pixels while setting the icon, so the surface may
    // borrow them.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint8_t*>(icon.rgba.data()), static_cast<int>(icon.width),
        static_cast<int>(icon.height), 32, static_cast<int>(icon.width * 4), SDL_PIXELFORMAT_RGBA32);
    if (surface == nullptr) return;
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
}

// Points the draw commands of the frame just recorded that use texture
// `from` at texture `to`.
void point_draw_data_at(ImTextureID from, ImTextureID to) {
    const ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr || from == to) return;
    for (int list = 0; list < data->CmdListsCount; ++list) {
        for (ImDrawCmd& command : data->CmdLists[list]->CmdBuffer) {
            if (command.TextureId == from) command.TextureId = to;
        }
    }
}

std::string sdl_error(std::string_view what) { return std::string(what) + ": " + SDL_GetError(); }

int points(float value) { return std::max(1, static_cast<int>(std::lround(value))); }

// Pre-1.87 ImGui keeps only the current state of a key or button, so a press
// and its release inside one frame would vanish for its widgets. While a
// widget holds the input (a text field being edited), a release that follows
// a press of the same batch waits for the next frame, so the field takes the
// keys one by one and in order. Otherwise the application takes the whole
// batch at once and only ImGui's copies are held back (see ImGuiFeed).
bool is_press(const SDL_Event& event) {
    return event.type == SDL_KEYDOWN || event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_FINGERDOWN;
}
bool is_release(const SDL_Event& event) {
    return event.type == SDL_KEYUP || event.type == SDL_MOUSEBUTTONUP || event.type == SDL_FINGERUP;
}

class Loop final : public FrameContext {
public:
    Loop(SDL_Window* window, WakeState& wake)
        : window_(window), wake_(wake), display_synced_(SDL_GL_GetSwapInterval() != 0) {}
    ~Loop() {
        if (font_texture_ != 0) glDeleteTextures(1, &font_texture_);
    }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    void request_repaint() override {
        ++repaints_;
        frames_owed_ = std::max(frames_owed_, 1);
    }
    void request_repaint_after(std::chrono::milliseconds delay) override {
        ++repaints_;
        if (delay <= std::chrono::milliseconds::zero()) {
            frames_owed_ = std::max(frames_owed_, 1);
            return;
        }
        const auto at = Clock::now() + delay;
        if (!due_ || at < *due_) due_ = at;
    }
    bool request_discard(std::string_view reason) override {
        if (drawing_again_ || close_requested_) return false;
        if (!discard_) discard_ = reason;
        return true;
    }
    void close() override { close_requested_ = true; }
    ViewportState viewport() const override {
        const Uint32 flags = SDL_GetWindowFlags(window_);
        int width = 0;
        int height = 0;
        SDL_GetWindowSize(window_, &width, &height);
        return ViewportState{
            .minimised = (flags & SDL_WINDOW_MINIMIZED) != 0,
            .maximised = (flags & SDL_WINDOW_MAXIMIZED) != 0,
            .fullscreen = (flags & SDL_WINDOW_FULLSCREEN) != 0,
            .inner_width = static_cast<float>(width),
            .inner_height = static_cast<float>(height),
        };
    }
    Clock::time_point now() const override { return frame_time_; }
    std::chrono::microseconds drawing_and_input() const override { return drawing_and_input_; }

    void run(FrameApp& app) {
        while (true) {
            wait_for_work();
            if (!take_events(app)) return;
            if (due_ && Clock::now() >= *due_) {
                due_.reset();
                frames_owed_ = std::max(frames_owed_, 1);
            }
            if (frames_owed_ == 0) continue;
            --frames_owed_;
            frame(app);
            if (close_requested_) return;
        }
    }

    std::uint64_t frames() const { return frames_; }
    std::uint64_t repaints() const { return repaints_ + wake_.requests.load(std::memory_order_relaxed); }
    std::uint64_t input_batches() const { return input_batches_; }
    const std::map<std::string, std::uint64_t>& discards() const { return discards_; }

private:
    void wait_for_work() {
        if (frames_owed_ > 0 || carried_) return;
        SDL_Event event{};
        int got = 0;
        if (due_) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due_ - Clock::now()).count();
            if (left <= 0) return;
            got = SDL_WaitEventTimeout(&event, static_cast<int>(std::min<long long>(left, 1 << 30)));
        } else {
            got = SDL_WaitEvent(&event);
        }
        if (got != 0) carried_ = event;
    }

    // False when the window was closed by the window system.
    bool take_events(FrameApp& app) {
        const auto start = Clock::now();
        const bool taken = take_waiting_events(app);
        input_time_ += Clock::now() - start;
        return taken;
    }

    bool take_waiting_events(FrameApp& app) {
        const bool one_by_one = ImGui::IsAnyItemActive();
        // Held-back input is input too: its widgets show what it changed
        // in the frame after (a dialog closed by a tap's release).
        bool input = imgui_.start_batch(app.focus_request_due());
        if (input) frames_owed_ = std::max(frames_owed_, 2);
        bool pressed = false;
        SDL_Event event{};
        while (true) {
            if (carried_) {
                event = *carried_;
                carried_.reset();
            } else if (SDL_PollEvent(&event) == 0) {
                break;
            }
            if (event.type == wake_.event_type) {
                wake_.queued.store(false, std::memory_order_release);
                frames_owed_ = std::max(frames_owed_, 1);
                continue;
            }
            if (one_by_one && ((pressed && is_release(event)) || imgui_.would_change_twice(event))) {
                carried_ = event;
                break;
            }
            pressed = pressed || is_press(event);
            imgui_.pass_on_or_hold(event);
            app.handle_event(event);
            if (event.type == SDL_QUIT) return false;
            if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
                event.window.windowID == SDL_GetWindowID(window_)) {
                return false;
            }
            // A second frame lets widgets show what the input changed.
            frames_owed_ = 2;
            input = true;
        }
        if (imgui_.holds_events()) {
            frames_owed_ = std::max(frames_owed_, 1);
            input = true;
        }
        if (input) ++input_batches_;
        return true;
    }

    void frame(FrameApp& app) {
        frame_time_ = Clock::now();
        if (drawable_) ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        imgui_.apply_pointer(ImGui::GetIO());
        ImGui::NewFrame();
        const auto update_start = Clock::now();
        app.update(*this);
        const auto update_end = Clock::now();
        app.ui(*this);
        ++frames_;
        if (discard_ && !close_requested_) {
            // The run again is a frame asked for.
            ++repaints_;
            ++discards_[*discard_];
            // ImGui's next frame, on the input that the feed left in place:
            // the presses and releases, typed text and wheel turns were this
            // run's, and ImGui does not see them again. Nothing is drawn.
            ImGui::EndFrame();
            drawing_again_ = true;
            ImGui_ImplSDL2_NewFrame();
            imgui_.apply_pointer(ImGui::GetIO());
            ImGui::NewFrame();
            app.ui(*this);
            ++frames_;
            drawing_again_ = false;
        }
        discard_.reset();
        ImGui::Render();
        ImGuiIO& io = ImGui::GetIO();
        // The frame's typed characters are used up; none stays behind.
        if (io.InputQueueCharacters.Data != nullptr) {
            OPENSSL_cleanse(io.InputQueueCharacters.Data,
                            static_cast<std::size_t>(io.InputQueueCharacters.Capacity) * sizeof(ImWchar));
        }
        // The window closes at the end of this frame: its picture would
        // never be seen, and the first one costs the GL driver a while.
        if (close_requested_) return;
        if (!drawable_) {
            // Made for the first picture, once its frame is recorded: a
            // window that closes before it compiles no shader and keeps no
            // texture.
            const ImTextureID before = io.Fonts->TexID;
            font_texture_ = make_font_texture();
            drawable_ = true;
            // This frame's text and fills were recorded with the atlas's id
            // from before its texture existed, and would draw from nothing.
            point_draw_data_at(before, io.Fonts->TexID);
            // The fonts' build freed megabytes that the heap would keep
            // resident through the GL driver's first drawing.
            ::malloc_trim(0);
        }
        glViewport(0, 0, static_cast<int>(io.DisplaySize.x * io.DisplayFramebufferScale.x),
                   static_cast<int>(io.DisplaySize.y * io.DisplayFramebufferScale.y));
        glClearColor(clear_grey, clear_grey, clear_grey, clear_alpha);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        const auto drawn = Clock::now();
        SDL_GL_SwapWindow(window_);
        // A swap that waits for the display is no drawing. Without that
        // wait, it is: a software renderer draws the whole frame in it.
        const auto shown = display_synced_ ? drawn : Clock::now();
        drawing_and_input_ = std::chrono::duration_cast<std::chrono::microseconds>(
            input_time_ + (update_start - frame_time_) + (shown - update_end));
        input_time_ = {};
    }

    SDL_Window* window_;
    WakeState& wake_;
    GLuint font_texture_ = 0; // 0 when the renderer's backend keeps its own
    bool drawable_ = false;   // the renderer's shaders and font texture are made
    bool display_synced_; // swaps wait for the display (vsync)
    std::optional<SDL_Event> carried_;
    ImGuiFeed imgui_;
    std::optional<Clock::time_point> due_;
    Clock::time_point frame_time_ = Clock::now();
    Clock::duration input_time_{};                  // taking the input of the coming frame
    std::chrono::microseconds drawing_and_input_{}; // of the previous frame
    int frames_owed_ = 1;
    bool close_requested_ = false;
    std::optional<std::string> discard_; // why this frame's drawing is thrown away
    bool drawing_again_ = false;          // the drawing step runs again after a discard
    std::uint64_t frames_ = 0;            // runs of the drawing step, discarded ones too
    std::uint64_t repaints_ = 0;
    // Takings of input, each owing at most two frames; with the repaints
    // and the first frame, they account for every frame drawn.
    std::uint64_t input_batches_ = 0;
    std::map<std::string, std::uint64_t> discards_; // by reason
};

void print_frame_stats(const Loop& loop) {
    if (std::getenv("KELPDRIFT_FRAME_STATS") == nullptr) return;
    std::string line = "frames: " + std::to_string(loop.frames()) + " repaints: " + std::to_string(loop.repaints()) +
                       " input batches: " + std::to_string(loop.input_batches());
    for (const auto& [reason, count] : loop.discards()) {
        line += " discarded: " + std::to_string(count) + " (" + reason + ")";
    }
    line += "\n";
    std::fputs(line.c_str(), stderr);
}

} // namespace

std::expected<void, std::string> run_window(const WindowOptions& options, const AppCreator& create,
                                           const FontBuilder& build_fonts) {
    install_toolkit_allocator();
    // Rasterising the fonts takes about as long as loading the GL driver.
    FontWork fonts(build_fonts);
    // Read when the window is created.
    std::optional<ScopedVariable> x11_class(std::in_place, x11_class_variable, options.app_id);
    std::optional<ScopedVariable> wayland_class(std::in_place, wayland_class_variable, options.app_id);
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SdlSystem sdl;
    if (!sdl.ok) return std::unexpected(sdl_error("cant initialise SDL"));
    const char* driver = SDL_GetCurrentVideoDriver();
    if (auto real = require_real_display(driver != nullptr ? driver : "", std::getenv("SDL_VIDEODRIVER")); !real) {
        return std::unexpected(real.error());
    }

    auto wake = std::make_shared<WakeState>();
    wake->event_type = SDL_RegisterEvents(1);
    if (wake->event_type == static_cast<Uint32>(-1)) return std::unexpected(sdl_error("cant register an event"));

    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);

    // Hidden until its icon and limits are set, so the window system never
    // sees it without them.
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN;
    // Without a border, a window manager that ignores the fullscreen request
    // cannot push the display-sized window off the display either.
    if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS;
    const WindowPlacement place = place_window_on_display(options.width, options.height, options.fullscreen);
    WindowPtr window(
        SDL_CreateWindow(options.title.c_str(), place.x, place.y, place.width, place.height, flags));
    if (!window) return std::unexpected(sdl_error("cant open the window"));
    x11_class.reset();
    wayland_class.reset();
    SDL_SetWindowMinimumSize(window.get(), points(options.min_width), points(options.min_height));
    if (options.icon) set_icon(window.get(), *options.icon);
    SDL_ShowWindow(window.get());

    GlContext gl(window.get());
    if (gl.context == nullptr) return std::unexpected(sdl_error("cant create an OpenGL context"));
    SDL_GL_MakeCurrent(window.get(), gl.context);
    SDL_GL_SetSwapInterval(1);

    ImGuiSystem imgui(window.get(), gl.context, fonts.take());
    if (!imgui.gl_backend) return std::unexpected(std::string("cant start the GUI backends"));

    Loop loop(window.get(), *wake);
    {
        CreationContext context{
            .repaint = std::make_shared<const RepaintCallback>([wake] { wake->wake(); }),
        };
        std::unique_ptr<FrameApp> app = create(context);
        if (!app) {
            wake->shut();
            return std::unexpected(std::string("the application could not be created"));
        }
        // ImGui's frames need the fonts built, on the thread or here.
        if (!ImGui::GetIO().Fonts->IsBuilt()) ImGui::GetIO().Fonts->Build();
        loop.run(*app);
        app->on_exit();
    }
    wake->shut();
    print_frame_stats(loop);
    return {};
}

} // namespace kelp
