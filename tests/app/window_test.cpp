// The application's window on a private X server: started without
// arguments, looked at through the window system, and closed by it.

#include "config/temp_dir.hpp"
#include "process.hpp"
#include "test_files.hpp"
#include "support/x_server.hpp"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace kelp {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

std::optional<Window> find_window(Display* display, const std::string& title) {
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count) == 0) {
        return std::nullopt;
    }
    std::optional<Window> found;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        XWindowAttributes attributes{};
        if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
            if (title == name && XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                attributes.map_state == IsViewable) {
                found = children[i];
            }
            XFree(name);
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

std::vector<unsigned long> cardinals(Display* display, Window window, const char* property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(display, window, atom(display, property), 0, 1 << 20, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
        // Xlib hands 32-bit properties over as longs.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        out.assign(values, values + count);
    }
    if (data != nullptr) XFree(data);
    return out;
}

// What a window manager sends when the user closes a window.
void send_delete_window(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom(display, "WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(atom(display, "WM_DELETE_WINDOW"));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

TEST(ApplicationWindow, OpensWithItsTitleClassSizeAndIconAndClosesByTheWindowSystem) {
    if (!fs::equivalent(KELPDRIFT_APP_CONFIG, KELPDRIFT_DEFAULT_CONFIG)) GTEST_SKIP() << "another configuration";
    XServer server("1600x1000x24");
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    TempDir temp;
    const fs::path log = temp.path() / "stderr.txt";
    Child app(KELPDRIFT_APP, {},
              {{"DISPLAY", server.display()},
               {"XDG_CONFIG_HOME", (temp.path() / "config").string()},
               {"KELPDRIFT_FRAME_STATS", "1"},
               // The GL driver's JIT-compiled shaders allocate from stacks
               // that no suppression can name: no leak check of this run.
               {"ASAN_OPTIONS", "detect_leaks=0"}},
              log.string());

    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(server.display().c_str()));
    ASSERT_TRUE(display);
    // A window that the tree lists can be gone when it is looked at (SDL
    // makes and drops windows of its own while it starts): Xlib's default
    // handler would end the test on that error, where the look just fails.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    std::optional<Window> window;
    for (auto until = std::chrono::steady_clock::now() + 60s; !window && std::chrono::steady_clock::now() < until;) {
        ASSERT_FALSE(app.wait_for(0ms)) << read_file(log);
        window = find_window(display.get(), "Vorpalnest");
        if (!window) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(window) << "no window titled Vorpalnest";

    XClassHint hint{};
    ASSERT_NE(XGetClassHint(display.get(), *window, &hint), 0);
    EXPECT_STREQ(hint.res_class, "net.vorpalnest.Vorpalnest");
    XFree(hint.res_name);
    XFree(hint.res_class);

    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(display.get(), *window, &attributes), 0);
    EXPECT_EQ(attributes.width, 1045) << "1044.8 rounded";
    EXPECT_EQ(attributes.height, 652) << "652.1 rounded";

    auto icon = cardinals(display.get(), *window, "_NET_WM_ICON");
    for (int tries = 0; icon.empty() && tries < 100; ++tries) {
        std::this_thread::sleep_for(50ms);
        icon = cardinals(display.get(), *window, "_NET_WM_ICON");
    }
    ASSERT_GE(icon.size(), 2u + 64u * 64u);
    EXPECT_EQ(icon[0], 64u);
    EXPECT_EQ(icon[1], 64u);

    send_delete_window(display.get(), *window);
    const auto status = app.wait_for(30s);
    ASSERT_TRUE(status) << "the window did not close";
    EXPECT_EQ(*status, 0) << read_file(log);
    EXPECT_NE(read_file(log).find("frames: "), std::string::npos) << read_file(log);
}

} // namespace
} // namespace kelp
