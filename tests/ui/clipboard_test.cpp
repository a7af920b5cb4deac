#include "ui/clipboard.hpp"

#include "real_clipboard.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <cstring>

// SDL's video brings in the message bus, whose library keeps an allocation
// for the life of the process. For every test of this program that starts
// SDL's video on a real clipboard; only the leak checker of sanitized
// builds reads it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace kelp {
namespace {

// What SDL's free saw of one watched block, just before it freed it. SDL's
// memory functions take no user data, so the watch is this file's own.
struct FreeWatch {
    const void* block = nullptr;
    std::size_t size = 0;
    std::optional<std::string> seen;
};
FreeWatch watch;

void* watched_malloc(std::size_t size) { return std::malloc(size); }
void* watched_calloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }
void* watched_realloc(void* block, std::size_t size) { return std::realloc(block, size); }
void watched_free(void* block) {
    if (block != nullptr && block == watch.block) watch.seen.emplace(static_cast<const char*>(block), watch.size);
    std::free(block);
}

// SDL's allocations go through the watch while this lives; they are the C
// library's either way, so blocks can cross from one set to the other.
class WatchedSdlMemory : public test::RealClipboard {
protected:
    void SetUp() override {
        watch = {};
        SDL_GetMemoryFunctions(&malloc_, &calloc_, &realloc_, &free_);
        SDL_SetMemoryFunctions(watched_malloc, watched_calloc, watched_realloc, watched_free);
        RealClipboard::SetUp();
    }
    void TearDown() override {
        RealClipboard::TearDown();
        SDL_SetMemoryFunctions(malloc_, calloc_, realloc_, free_);
    }
    static void watch_block(const char* text) { watch = {text, std::strlen(text) + 1, std::nullopt}; }

    SDL_malloc_func malloc_ = nullptr;
    SDL_calloc_func calloc_ = nullptr;
    SDL_realloc_func realloc_ = nullptr;
    SDL_free_func free_ = nullptr;
};

constexpr std::string_view PASTED = "Pasted.Secret-42";

TEST_F(WatchedSdlMemory, SdlsCopyOfTheClipboardIsWipedBeforeItIsFreed) {
    ASSERT_NO_FATAL_FAILURE(hold(PASTED));
    {
        const ClipboardText text;
        ASSERT_EQ(text.view(), PASTED);
        watch_block(text.c_str());
    }
    ASSERT_TRUE(watch.seen) << "SDL's copy was not freed";
    EXPECT_EQ(*watch.seen, std::string(PASTED.size() + 1, '\0'));
}

TEST_F(WatchedSdlMemory, TheToolkitPastesTheClipboardAndItsCopyIsWipedOnceTheFrameIsDone) {
    ASSERT_NO_FATAL_FAILURE(hold(PASTED));
    ImGui::SetCurrentContext(ImGui::CreateContext());
    ImGuiIO& io = ImGui::GetIO();
    const auto toolkit_own = io.GetClipboardTextFn;
    {
        ToolkitClipboard clipboard(io);
        const char* pasted = ImGui::GetClipboardText();
        ASSERT_NE(pasted, nullptr);
        EXPECT_EQ(std::string_view(pasted), PASTED);
        watch_block(pasted);
        EXPECT_FALSE(watch.seen) << "freed while the frame may still use it";
        clipboard.forget();
        ASSERT_TRUE(watch.seen) << "kept after the frame";
        EXPECT_EQ(*watch.seen, std::string(PASTED.size() + 1, '\0'));
    }
    EXPECT_EQ(io.GetClipboardTextFn, toolkit_own) << "the toolkit's own clipboard is back";
    ImGui::DestroyContext();
}

} // namespace
} // namespace kelp
