#pragma once
// Pictures as the X server receives them. The DAMAGE extension reports each
// picture that a program puts into its window, so a test can count the
// pictures of an interval, or read the very first one before another can
// follow it.
//
// Include it last: Xlib's macros (None, Bool, Status) would rename what the
// other headers declare.
#include "e2e_support.hpp"

#include <algorithm>
#include <expected>
#include <string>
#include <vector>

#include <poll.h>
#include <sched.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

namespace kelp::e2e {

// A connection of the test's own to the X server, with the DAMAGE extension.
class XConnection {
public:
    explicit XConnection(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        if (display_ == nullptr) return;
        // A window that is gone is an answer too, not the end of the test.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        int errors = 0;
        if (XDamageQueryExtension(display_, &damage_events_, &errors) == 0) {
            XCloseDisplay(display_);
            display_ = nullptr;
        }
    }
    ~XConnection() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    explicit operator bool() const { return display_ != nullptr; }
    Display* get() const { return display_; }

    // A report of the DAMAGE extension.
    const XDamageNotifyEvent* damage(const XEvent& event) const {
        return event.type == damage_events_ + XDamageNotify ? reinterpret_cast<const XDamageNotifyEvent*>(&event)
                                                            : nullptr;
    }

    // The next event, waiting for it until `until`; false when none came.
    bool next_event(XEvent& event, Clock::time_point until) {
        while (XPending(display_) == 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return false;
            pollfd readable{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&readable, 1, static_cast<int>(std::min<long long>(left, 100)));
        }
        XNextEvent(display_, &event);
        return true;
    }

private:
    Display* display_;
    int damage_events_ = 0;
};

// Light in every channel: text, and the light fills behind it.
inline bool bright(const Xvfb::Pixel& p) { return std::min({p.r, p.g, p.b}) > 180; }

// One picture of a window: RGB, rows from the top.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Xvfb::Pixel> pixels;

    const Xvfb::Pixel& at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
    int bright_pixels() const {
        return static_cast<int>(std::count_if(pixels.begin(), pixels.end(), [](const auto& p) { return bright(p); }));
    }
};

inline std::optional<Picture> read_picture(Display* display, Window window, int width, int height) {
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    Picture picture{width, height, {}};
    picture.pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            picture.pixels.push_back({static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff),
                                      static_cast<int>(p & 0xff)});
        }
    }
    XDestroyImage(image);
    return picture;
}

// Counts the pictures that a program puts into a window.
class PictureCounter {
public:
    PictureCounter(const std::string& display, Window window) : x_(display) {
        if (!x_) return;
        // Every drawing is reported, rectangle by rectangle; the last
        // rectangle of one says that no more follow.
        XDamageCreate(x_.get(), window, XDamageReportRawRectangles);
        XSync(x_.get(), False);
    }
    explicit operator bool() const { return static_cast<bool>(x_); }
    Display* display() const { return x_.get(); }

    // The pictures that reached the X server since the last call (or since
    // the counter was made); the ones that wait in the program's queue to
    // the server are counted the next time.
    int take() {
        if (!x_) return -1;
        XSync(x_.get(), False);
        int pictures = 0;
        while (XPending(x_.get()) != 0) {
            XEvent event;
            XNextEvent(x_.get(), &event);
            if (const auto* report = x_.damage(event); report != nullptr && report->more == False) ++pictures;
        }
        return pictures;
    }

    // Waits until no picture has come for `quiet`, at most until `limit`
    // has passed; false when the window never stayed quiet that long.
    bool settle(std::chrono::milliseconds quiet, std::chrono::milliseconds limit = PATIENCE) {
        const auto until = Clock::now() + limit;
        auto last = Clock::now();
        while (Clock::now() < until) {
            if (take() > 0) last = Clock::now();
            if (Clock::now() - last >= quiet) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

private:
    XConnection x_;
};

inline std::string window_name(Display* display, Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        data != nullptr && format == 8) {
        name.assign(reinterpret_cast<const char*>(data), count);
    }
    if (data != nullptr) XFree(data);
    return name;
}

// The first picture of a window, and the window.
struct FirstPicture {
    Window window = 0;
    Picture picture;
    int tries = 0; // starts of the program that it took
};

// While it lives, the calling thread runs before every ordinary one that
// wants the processor, where the system allows it (it takes CAP_SYS_NICE).
// Programs it starts run as ordinary ones.
class Urgent {
public:
    Urgent() {
        const sched_param first{.sched_priority = 1};
        urgent_ = ::sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &first) == 0;
    }
    ~Urgent() {
        const sched_param ordinary{.sched_priority = 0};
        if (urgent_) ::sched_setscheduler(0, SCHED_OTHER, &ordinary);
    }
    Urgent(const Urgent&) = delete;
    Urgent& operator=(const Urgent&) = delete;

private:
    bool urgent_ = false;
};

namespace detail {

enum class Catch { Read, Missed, Failed };

// One start of the program; see first_picture.
inline Catch catch_first_picture(const std::string& display, const std::string& title,
                                 const std::function<void()>& start, std::chrono::milliseconds limit,
                                 FirstPicture& caught, std::string& why) {
    XConnection x(display);
    if (!x) {
        why = "no connection to " + display + " with the DAMAGE extension";
        return Catch::Failed;
    }
    Display* d = x.get();
    const Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(d, False);
    Window window = 0;
    // What the window system would do with a request redirected to it; the
    // window is watched before it is first mapped.
    const auto pass_on = [&](const XEvent& event) {
        if (event.type == MapRequest) {
            const Window asking = event.xmaprequest.window;
            if (window == 0 && window_name(d, asking) == title) {
                window = asking;
                XDamageCreate(d, window, XDamageReportRawRectangles);
            }
            XMapWindow(d, asking);
        } else if (event.type == ConfigureRequest) {
            const XConfigureRequestEvent& asked = event.xconfigurerequest;
            XWindowChanges changes{asked.x,           asked.y,     asked.width, asked.height,
                                   asked.border_width, asked.above, asked.detail};
            XConfigureWindow(d, asked.window, static_cast<unsigned>(asked.value_mask), &changes);
        } else if (event.type == CirculateRequest) {
            XCirculateSubwindows(d, root, event.xcirculaterequest.place == PlaceOnTop ? RaiseLowest : LowerHighest);
        }
    };
    // Hands the windows back to the server: what was asked meanwhile is done.
    const auto stop_managing = [&] {
        XSelectInput(d, root, 0);
        XSync(d, False);
        while (XPending(d) != 0) {
            XEvent event;
            XNextEvent(d, &event);
            pass_on(event);
        }
        XSync(d, False);
    };

    start();
    // The program draws its second picture a few milliseconds after the
    // first: the server must be held before then, busy machine or not.
    const Urgent urgent;
    const auto until = Clock::now() + limit;
    XEvent event;
    while (x.next_event(event, until)) {
        const XDamageNotifyEvent* report = x.damage(event);
        if (report == nullptr) {
            pass_on(event);
            continue;
        }
        // The rest of a picture's rectangles follow at once.
        if (report->drawable != window || report->more != False) continue;
        const XRectangle size = report->geometry;
        XGrabServer(d);
        // Every report made before the server was held is here now.
        XSync(d, False);
        int later = 0;
        while (XPending(d) != 0) {
            XNextEvent(d, &event);
            report = x.damage(event);
            if (report == nullptr) {
                pass_on(event);
            } else if (report->drawable == window && report->more == False) {
                ++later;
            }
        }
        std::optional<Picture> picture = read_picture(d, window, size.width, size.height);
        XUngrabServer(d);
        stop_managing();
        if (later > 0) {
            why = std::to_string(later) + " more picture(s) came before the first could be read";
            return Catch::Missed;
        }
        if (!picture) {
            why = "the window could not be read";
            return Catch::Failed;
        }
        caught.window = window;
        caught.picture = std::move(*picture);
        return Catch::Read;
    }
    stop_managing();
    why = window == 0 ? "no window named '" + title + "'" : "no picture in the window named '" + title + "'";
    return Catch::Failed;
}

} // namespace detail

// Runs `start`, which starts a program on the display, and reads the first
// picture that the program puts into its window named `title`; the error
// says why it could not. Until then the test is the display's window
// manager: the window is mapped only once its drawing is watched, so no
// picture can pass unseen. At the report of the first picture the server
// is held (no other client is served) while the picture is read, and the
// reports that came before that hold tell whether a second picture slipped
// in first. Then the program is started again, `tries` times in all.
inline std::expected<FirstPicture, std::string> first_picture(const std::string& display, const std::string& title,
                                                              const std::function<void()>& start, int tries = 3,
                                                              std::chrono::milliseconds limit = PATIENCE) {
    FirstPicture caught;
    std::string why;
    for (caught.tries = 1; caught.tries <= tries; ++caught.tries) {
        switch (detail::catch_first_picture(display, title, start, limit, caught, why)) {
        case detail::Catch::Read: return caught;
        case detail::Catch::Missed: break;
        case detail::Catch::Failed: return std::unexpected(why);
        }
    }
    return std::unexpected(why + ", in each of " + std::to_string(tries) + " starts");
}

} // namespace kelp::e2e
