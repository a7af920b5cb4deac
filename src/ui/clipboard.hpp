#pragma once
// The clipboard's text on its way into the window. A paste may be a password
// from a password manager, so every copy the program or its toolkit takes is
// wiped as soon as the paste is done.

#include <imgui.h>

#include <optional>
#include <string_view>

namespace kelp {

// The copy of the clipboard's text that SDL hands over for us to free; wiped
// before it is freed.
class ClipboardText {
public:
    ClipboardText();
    ~ClipboardText();
    ClipboardText(const ClipboardText&) = delete;
    ClipboardText& operator=(const ClipboardText&) = delete;

    const char* c_str() const { return text_ != nullptr ? text_ : ""; }
    std::string_view view() const { return c_str(); }

private:
    char* text_;
};

// Where the toolkit's text fields paste from while this lives. The toolkit's
// SDL backend would keep each paste's text until the next paste; this keeps
// it only until forget(), which the frame calls once its widgets are drawn.
class ToolkitClipboard {
public:
    explicit ToolkitClipboard(ImGuiIO& io);
    ~ToolkitClipboard();
    ToolkitClipboard(const ToolkitClipboard&) = delete;
    ToolkitClipboard& operator=(const ToolkitClipboard&) = delete;

    void forget() { pasted_.reset(); }

private:
    static const char* paste(void* self);

    ImGuiIO& io_;
    const char* (*previous_)(void*);
    void* previous_user_;
    std::optional<ClipboardText> pasted_;
};

} // namespace kelp
