#include "app/font_atlas.hpp"

#include <SDL.h>
#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <malloc.h>
#include <openssl/crypto.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <unordered_set>

namespace kelp {
namespace {

// The blocks that the fonts' thread allocated and that are not freed yet.
// The toolkit's allocator is one for the whole process, so this is too.
class GlyphBlocks {
public:
    void note(void* block) {
        std::lock_guard lock(mutex_);
        blocks_.insert(block);
    }
    // True when `block` was one of them.
    bool forget(void* block) {
        std::lock_guard lock(mutex_);
        return blocks_.erase(block) > 0;
    }
    bool on_fonts_thread() const { return fonts_thread_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    void set_fonts_thread(std::thread::id id) { fonts_thread_.store(id, std::memory_order_relaxed); }

private:
    std::mutex mutex_;
    std::unordered_set<void*> blocks_;
    std::atomic<std::thread::id> fonts_thread_{};
};

GlyphBlocks& glyph_blocks() {
    static GlyphBlocks blocks;
    return blocks;
}

void* toolkit_alloc(std::size_t size, void* user) {
    void* block = std::malloc(size);
    auto& glyphs = *static_cast<GlyphBlocks*>(user);
    if (block != nullptr && glyphs.on_fonts_thread()) glyphs.note(block);
    return block;
}

void toolkit_free(void* block, void* user) {
    if (block == nullptr) return;
    if (!static_cast<GlyphBlocks*>(user)->forget(block)) OPENSSL_cleanse(block, ::malloc_usable_size(block));
    std::free(block);
}

// The backend keeps the atlas as four bytes a pixel, white with the glyphs'
// coverage as alpha. One byte a pixel, read as white with that alpha,
// draws the same from a quarter of the memory and without the conversion.
bool can_swizzle() {
    GLint major = 0;
    GLint minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    return major > 3 || (major == 3 && minor >= 3) || SDL_GL_ExtensionSupported("GL_ARB_texture_swizzle") == SDL_TRUE;
}

GLuint coverage_texture(const unsigned char* pixels, int width, int height) {
    GLint last_texture = 0;
    GLint last_alignment = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &last_texture);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &last_alignment);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    const GLint white_with_alpha[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, white_with_alpha);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, last_alignment);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last_texture));
    return texture;
}

// The backend makes its shader and buffers together with its font texture.
// Shown a one-pixel atlas meanwhile, it converts and uploads nothing big.
void make_backend_objects_without_fonts() {
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas* fonts = io.Fonts;
    ImFontAtlas stand_in;
    stand_in.TexPixelsRGBA32 = static_cast<unsigned int*>(IM_ALLOC(sizeof(unsigned int)));
    *stand_in.TexPixelsRGBA32 = 0;
    stand_in.TexWidth = 1;
    stand_in.TexHeight = 1;
    io.Fonts = &stand_in;
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    io.Fonts = fonts;
}

} // namespace

void install_toolkit_allocator() { ImGui::SetAllocatorFunctions(toolkit_alloc, toolkit_free, &glyph_blocks()); }

FontWork::FontWork(FontBuilder builder) {
    if (!builder) return;
    atlas_ = std::make_unique<ImFontAtlas>();
    try {
        thread_ = std::thread([atlas = atlas_.get(), builder = std::move(builder)] {
            glyph_blocks().set_fonts_thread(std::this_thread::get_id());
            builder(*atlas);
            if (!atlas->IsBuilt()) atlas->Build();
            // The fonts' data, copied in for the build, is no longer read.
            atlas->ClearInputData();
            glyph_blocks().set_fonts_thread({});
        });
    } catch (const std::system_error&) {
        // Without a thread the fonts are built where they are first used.
        atlas_.reset();
    }
}

FontWork::~FontWork() {
    if (thread_.joinable()) thread_.join();
}

std::unique_ptr<ImFontAtlas> FontWork::take() {
    if (thread_.joinable()) thread_.join();
    return std::move(atlas_);
}

unsigned make_font_texture() {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    if (!can_swizzle()) {
        ImGui_ImplOpenGL3_CreateDeviceObjects();
        atlas.ClearTexData();
        return 0;
    }
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    atlas.GetTexDataAsAlpha8(&pixels, &width, &height);
    make_backend_objects_without_fonts();
    const GLuint texture = coverage_texture(pixels, width, height);
    atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture)));
    // The GPU has its copy.
    atlas.ClearTexData();
    return texture;
}

} // namespace kelp
