#pragma once
// The window's fonts: rasterised on a thread of their own while the window
// opens, handed to the GPU as one channel of coverage, and freed without the
// wipe that the toolkit's other blocks get.

#include "app/runner.hpp"

#include <memory>
#include <thread>

namespace kelp {

// Installs the toolkit's allocator: every block it frees is wiped first
// (typed text may be a password), except the fonts' blocks, which hold
// glyphs only and are megabytes.
void install_toolkit_allocator();

// Runs the builder and rasterises the atlas on a thread of its own, from
// construction until take(). The toolkit's context must not exist before
// take(): the thread would count its allocations in it.
class FontWork {
public:
    // Nothing to build when `builder` is empty.
    explicit FontWork(FontBuilder builder);
    // Waits for the thread.
    ~FontWork();
    FontWork(const FontWork&) = delete;
    FontWork& operator=(const FontWork&) = delete;

    // Waits for the atlas; null when there was nothing to build.
    std::unique_ptr<ImFontAtlas> take();

private:
    std::unique_ptr<ImFontAtlas> atlas_;
    std::thread thread_;
};

// Makes the GPU texture of the current context's atlas, building the atlas
// first if needed, and frees the atlas's own pixels. Needs the renderer
// backend started and its GL context current. Returns the texture that the
// caller deletes, or 0 when the backend made its own (a GL without texture
// swizzles), which the backend deletes.
unsigned make_font_texture();

} // namespace kelp
