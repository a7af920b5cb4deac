// Preloaded into the program by the memory tests, so that a copy of a secret
// can be told to lie in the X library's memory by its address alone.
//
// The X library (libX11 over libxcb) reads what the X server sends into
// memory of its own: its connection object, which holds the input queue; a
// buffer for each reply; and, for a window property, a copy that the caller
// frees with XFree. It frees them without wiping, which the program cannot
// change. This notes each of them in the file named by KELP_X_BUFFERS, one
// line each: kind ("connection", "reply", "property"), address in hex, size.
// They are then never given back to the allocator: a freed one stays where
// the X library left it, and no later allocation of the program's can land
// in it, so a copy inside one is the X library's and no other.
//
// It changes nothing else: every call goes on to the real function.

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

template <typename Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

// The blocks kept, by open addressing without removal: an entry, like its
// block, stays for good. A block that finds no room is neither kept nor
// noted; a copy in it counts as the program's, which fails the test.
constexpr std::size_t KEPT_SLOTS = 1 << 16;
void* kept[KEPT_SLOTS];
std::size_t kept_count = 0;
// A spin lock: free() runs while ASan starts, before the functions it
// intercepts, pthread_mutex_lock among them, can be called.
std::atomic_flag kept_lock = ATOMIC_FLAG_INIT;

struct Locked {
    Locked() {
        while (kept_lock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~Locked() { kept_lock.clear(std::memory_order_release); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

std::size_t slot_of(const void* block) {
    std::size_t i = (reinterpret_cast<std::uintptr_t>(block) >> 4) * 0x9E3779B97F4A7C15ull >> 48;
    while (kept[i] != nullptr && kept[i] != block) i = (i + 1) % KEPT_SLOTS;
    return i;
}

void note(const char* kind, const void* block, std::size_t size) {
    static const int log = [] {
        const char* path = std::getenv("KELP_X_BUFFERS");
        return path != nullptr ? ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    }();
    if (log < 0) return;
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%s %lx %zu\n", kind, reinterpret_cast<unsigned long>(block), size);
    if (n > 0) (void)!::write(log, line, static_cast<std::size_t>(n));
}

void keep(const char* kind, void* block, std::size_t size) {
    if (block == nullptr) return;
    const Locked locked;
    const std::size_t i = slot_of(block);
    if (kept[i] != nullptr || kept_count >= KEPT_SLOTS / 2) return;
    kept[i] = block;
    ++kept_count;
    note(kind, block, size);
}

bool is_kept(const void* block) {
    const Locked locked;
    return kept[slot_of(block)] != nullptr;
}

// Every reply starts with 32 bytes; its length field counts the 4-byte
// words that follow them. A reply without words carries no text.
void keep_reply(void* reply) {
    if (reply == nullptr) return;
    std::uint32_t words = 0;
    __builtin_memcpy(&words, static_cast<const char*>(reply) + 4, sizeof words);
    if (words > 0) keep("reply", reply, 32 + std::size_t{words} * 4);
}

using FreeFn = void (*)(void*);
FreeFn real_free = nullptr;
bool finding_free = false; // not thread_local: ASan intercepts the TLS lookup too

} // namespace

extern "C" {

struct xcb_connection_t;
struct xcb_auth_info_t;
struct xcb_generic_error_t;
struct _XDisplay;

void free(void* block) {
    if (block == nullptr) return;
    if (real_free == nullptr) {
        // Finding it may free an error text on the way: left alone.
        if (finding_free) return;
        finding_free = true;
        real_free = next<FreeFn>("free");
        finding_free = false;
        if (real_free == nullptr) return;
    }
    if (!is_kept(block)) real_free(block);
}

xcb_connection_t* xcb_connect(const char* display, int* screen) {
    static const auto real = next<xcb_connection_t* (*)(const char*, int*)>("xcb_connect");
    xcb_connection_t* c = real(display, screen);
    keep("connection", c, c != nullptr ? ::malloc_usable_size(c) : 0);
    return c;
}

xcb_connection_t* xcb_connect_to_display_with_auth_info(const char* display, xcb_auth_info_t* auth, int* screen) {
    static const auto real = next<xcb_connection_t* (*)(const char*, xcb_auth_info_t*, int*)>(
        "xcb_connect_to_display_with_auth_info");
    xcb_connection_t* c = real(display, auth, screen);
    keep("connection", c, c != nullptr ? ::malloc_usable_size(c) : 0);
    return c;
}

void* xcb_wait_for_reply(xcb_connection_t* c, unsigned int request, xcb_generic_error_t** e) {
    static const auto real =
        next<void* (*)(xcb_connection_t*, unsigned int, xcb_generic_error_t**)>("xcb_wait_for_reply");
    void* reply = real(c, request, e);
    keep_reply(reply);
    return reply;
}

void* xcb_wait_for_reply64(xcb_connection_t* c, std::uint64_t request, xcb_generic_error_t** e) {
    static const auto real =
        next<void* (*)(xcb_connection_t*, std::uint64_t, xcb_generic_error_t**)>("xcb_wait_for_reply64");
    void* reply = real(c, request, e);
    keep_reply(reply);
    return reply;
}

int xcb_poll_for_reply(xcb_connection_t* c, unsigned int request, void** reply, xcb_generic_error_t** e) {
    static const auto real =
        next<int (*)(xcb_connection_t*, unsigned int, void**, xcb_generic_error_t**)>("xcb_poll_for_reply");
    const int done = real(c, request, reply, e);
    if (done && reply != nullptr) keep_reply(*reply);
    return done;
}

int xcb_poll_for_reply64(xcb_connection_t* c, std::uint64_t request, void** reply, xcb_generic_error_t** e) {
    static const auto real =
        next<int (*)(xcb_connection_t*, std::uint64_t, void**, xcb_generic_error_t**)>("xcb_poll_for_reply64");
    const int done = real(c, request, reply, e);
    if (done && reply != nullptr) keep_reply(*reply);
    return done;
}

int XGetWindowProperty(_XDisplay* display, unsigned long window, unsigned long property, long offset, long length,
                       int remove, unsigned long type, unsigned long* actual_type, int* actual_format,
                       unsigned long* items, unsigned long* bytes_after, unsigned char** value) {
    static const auto real =
        next<int (*)(_XDisplay*, unsigned long, unsigned long, long, long, int, unsigned long, unsigned long*, int*,
                     unsigned long*, unsigned long*, unsigned char**)>("XGetWindowProperty");
    const int status = real(display, window, property, offset, length, remove, type, actual_type, actual_format,
                            items, bytes_after, value);
    if (value != nullptr && *value != nullptr) keep("property", *value, ::malloc_usable_size(*value));
    return status;
}

} // extern "C"
