#pragma once
// A masked text edit that never hands the toolkit the secret. The toolkit
// edits stand-ins: one character of the private-use area per character of
// the secret, drawn as the same mask as any other character. Only this
// object knows what each stand-in stands for, so the toolkit's edit buffers,
// undo history and callbacks hold nothing worth finding in memory.

#include "session/secret.hpp"

#include <imgui.h>

#include <cstddef>

namespace kelp {

class MaskedEdit {
public:
    // Draws the edit (single line, masked) bound to `secret`, which takes at
    // most `max_bytes` bytes of UTF-8. `always` runs every frame while the
    // edit is active, as the toolkit's CallbackAlways. True when the secret
    // changed.
    bool draw(const char* label, Secret& secret, std::size_t max_bytes, ImGuiInputTextCallback always);

    // Wipes what the edit knew once no masked edit is active any more.
    void forget_unless_active();

private:
    static int callback(ImGuiInputTextCallbackData* data);
    void start(ImGuiID id, const Secret& secret);
    void forget();
    std::size_t edited_bytes() const;
    bool take(ImWchar& typed);

    ImGuiID owner_ = 0;
    // The characters that the stand-ins stand for, one fixed slot each, in
    // the order they were handed out while the edit was active.
    Secret slots_;
    std::size_t slot_count_ = 0;
    // Only during draw().
    std::size_t max_bytes_ = 0;
    ImGuiInputTextCallback always_ = nullptr;
    const Secret* secret_ = nullptr;
    ImGuiID current_ = 0;
};

} // namespace kelp
