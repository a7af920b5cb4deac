/*
 * Reads the clipboard through SDL into a self-wiping copy, and routes ImGui's pastes through it
 * while a ToolkitClipboard lives.
 */
#include "ui/clipboard.hpp"

#include <SDL.h>
#include <openssl/crypto.h>

#include <cstring>

namespace kelp {

ClipboardText::ClipboardText() : text_(SDL_GetClipboardText()) {}

ClipboardText::~ClipboardText() {
    if (text_ == nullptr) return;
    OPENSSL_cleanse(text_, std::strlen(text_));
    SDL_free(text_);
}

ToolkitClipboard::ToolkitClipboard(ImGuiIO& io)
    : io_(io), previous_(io.GetClipboardTextFn), previous_user_(io.ClipboardUserData) {
    io_.GetClipboardTextFn = paste;
    io_.ClipboardUserData = this;
}

ToolkitClipboard::~ToolkitClipboard() {
    // The ImGui context must still exist here, as io_ refers into it.
    io_.GetClipboardTextFn = previous_;
    io_.ClipboardUserData = previous_user_;
}

// The toolkit copies the text into its edit at once.
const char* ToolkitClipboard::paste(void* self) {
    auto& pasted = static_cast<ToolkitClipboard*>(self)->pasted_;
    // Destroys, and so wipes, any earlier paste before reading anew; the returned pointer dies
    // with the next paste or forget().
    pasted.emplace();
    return pasted->c_str();
}

} // namespace kelp
