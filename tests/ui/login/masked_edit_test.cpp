// The masked edit edits like any text field, while the toolkit's own edit
// state (text, undo history) holds only stand-ins.
#include "ui/login/masked_edit.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelp {
namespace {

constexpr std::size_t LIMIT = 511;

class MaskedEditTest : public ::testing::Test {
protected:
    MaskedEditTest() {
        ImGui::SetCurrentContext(ImGui::CreateContext());
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = {400, 300};
        io.DeltaTime = 1.0f / 60;
        for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
        unsigned char* pixels = nullptr;
        int w = 0;
        int h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(1));
    }
    ~MaskedEditTest() override { ImGui::DestroyContext(); }

    // One frame: the two masked fields, unless hidden, with the typed text
    // and keys held down (with Ctrl when asked).
    void frame(const std::string& typed = {}, std::vector<ImGuiKey> keys = {}, bool ctrl = false) {
        ImGuiIO& io = ImGui::GetIO();
        io.AddInputCharactersUTF8(typed.c_str());
        for (ImGuiKey key : keys) io.KeysDown[key] = true;
        io.KeyCtrl = ctrl;
        ImGui::NewFrame();
        ImGui::Begin("form");
        if (shown) {
            if (focus >= 0 && focus_once) ImGui::SetKeyboardFocusHere(focus);
            focus_once = false;
            edit.draw("##first", first, limit, always);
            edit.draw("##second", second, limit, always);
        }
        ImGui::End();
        edit.forget_unless_active();
        ImGui::Render();
        for (ImGuiKey key : keys) io.KeysDown[key] = false;
        io.KeyCtrl = false;
    }

    // A key pressed and released again.
    void press(ImGuiKey key, bool ctrl = false) {
        frame({}, {key}, ctrl);
        frame();
    }

    void focus_on(int field) {
        focus = field;
        focus_once = true;
        frame();
        frame();
    }

    // Nothing but stand-ins (or nothing) in the toolkit's edit state.
    static ::testing::AssertionResult toolkit_holds_no_text() {
        const ImGuiInputTextState& state = ImGui::GetCurrentContext()->InputTextState;
        const auto plain = [](unsigned c) { return c != 0 && (c < 0xE000 || c > 0xF8FF); };
        for (int i = 0; i < state.CurLenW && i < state.TextW.Size; ++i) {
            if (plain(state.TextW[i])) return ::testing::AssertionFailure() << "text holds " << state.TextW[i];
        }
        for (const ImWchar c : state.Stb.undostate.undo_char) {
            if (plain(c)) return ::testing::AssertionFailure() << "undo history holds " << c;
        }
        for (const ImVector<char>* text : {&state.TextA, &state.InitialTextA}) {
            for (int i = 0; i < text->Size && (*text)[i] != '\0'; ++i) {
                const auto c = static_cast<unsigned char>((*text)[i]);
                if (c != 0 && c < 0x80) return ::testing::AssertionFailure() << "UTF-8 copy holds " << c;
            }
        }
        return ::testing::AssertionSuccess();
    }

    MaskedEdit edit;
    Secret first;
    Secret second;
    std::size_t limit = LIMIT;
    ImGuiInputTextCallback always = nullptr;
    bool shown = true;
    int focus = -1;
    bool focus_once = false;
};

TEST_F(MaskedEditTest, EditsInPlaceWithUndoWhileTheToolkitSeesStandIns) {
    focus_on(0);
    frame("pässwörd");
    EXPECT_EQ(first.view(), "pässwörd");
    press(ImGuiKey_LeftArrow);
    press(ImGuiKey_LeftArrow);
    frame("X");
    EXPECT_EQ(first.view(), "pässwöXrd");
    press(ImGuiKey_Backspace);
    press(ImGuiKey_Backspace);
    EXPECT_EQ(first.view(), "pässwrd");
    press(ImGuiKey_Z, true);
    EXPECT_EQ(first.view(), "pässwörd") << "undo brings back what was erased";
    EXPECT_TRUE(toolkit_holds_no_text());
}

TEST_F(MaskedEditTest, LeavingAndComingBackKeepsTheText) {
    focus_on(0);
    frame("abc");
    focus_on(1); // the toolkit's one edit state moves to the other field
    frame("12");
    EXPECT_EQ(first.view(), "abc");
    EXPECT_EQ(second.view(), "12");
    shown = false; // the form goes away
    frame();
    frame();
    EXPECT_TRUE(toolkit_holds_no_text());
    first.append("d"); // changed outside the edit, as the on-screen keyboard does
    shown = true;
    focus_on(0);
    press(ImGuiKey_End);
    frame("e");
    EXPECT_EQ(first.view(), "abcde");
    press(ImGuiKey_Z, true);
    press(ImGuiKey_Z, true);
    EXPECT_EQ(first.view(), "abcd") << "no undo from before the edit left";
    EXPECT_EQ(second.view(), "12");
    EXPECT_TRUE(toolkit_holds_no_text());
}

TEST_F(MaskedEditTest, TakesAtMostTheLimitInBytes) {
    limit = 5;
    focus_on(0);
    frame("abcä");
    frame("def");
    EXPECT_EQ(first.view(), "abcä");
    focus_on(1);
    focus_on(0); // the edit starts again from what it shows of the secret
    press(ImGuiKey_End);
    press(ImGuiKey_Backspace);
    EXPECT_EQ(first.view(), "abc") << "a secret at the limit comes back whole";
}

// Deeper than a frame's calls reach, with room to spare.
constexpr std::size_t STACK_SPAN = 256 * 1024;

// Zeros the stack below the caller, so that what lies there later was left
// by the calls made since. Returns where that stack begins.
[[gnu::noinline]] const volatile unsigned char* clear_stack_below() {
    unsigned char area[STACK_SPAN];
    explicit_bzero(area, sizeof area);
    return static_cast<const volatile unsigned char*>(__builtin_frame_address(0));
}

[[gnu::noinline, gnu::no_sanitize_address]] bool stack_holds(const volatile unsigned char* top,
                                                             std::string_view bytes) {
    for (const volatile unsigned char* at = top - STACK_SPAN; at + bytes.size() <= top; ++at) {
        std::size_t k = 0;
        while (k < bytes.size() && at[k] == static_cast<unsigned char>(bytes[k])) ++k;
        if (k == bytes.size()) return true;
    }
    return false;
}

// The stack looked at from inside the edit, every frame, after the typed
// characters went through it: later calls of the same frame write over the
// dead frames of the edit's own calls.
struct StackLook {
    const volatile unsigned char* top = nullptr;
    std::string_view bytes;
    int looks = 0;
    bool seen = false;
};
StackLook stack_look;

int look_at_stack(ImGuiInputTextCallbackData*) {
    ++stack_look.looks;
    if (stack_holds(stack_look.top, stack_look.bytes)) stack_look.seen = true;
    return 0;
}

TEST_F(MaskedEditTest, LeavesNoTypedCharacterOnTheStack) {
    focus_on(0);
    always = look_at_stack;
    // U+4E2D as a slot holds it: nothing else on the stack looks like that.
    stack_look = {clear_stack_below(), std::string_view("\xe4\xb8\xad\0", 4)};
    frame("\xe4\xb8\xad");
    EXPECT_EQ(first.view(), "\xe4\xb8\xad");
    EXPECT_GT(stack_look.looks, 0);
    EXPECT_FALSE(stack_look.seen) << "the typed character's slot was left behind";
}

} // namespace
} // namespace kelp
