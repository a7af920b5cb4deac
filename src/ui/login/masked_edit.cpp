#include "ui/login/masked_edit.hpp"

#include <imgui_internal.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kelp {

namespace {

// The private-use area: the toolkit drops such characters when they are
// typed, so a stand-in is never mistaken for typed text.
constexpr unsigned STAND_IN_FIRST = 0xE000;
constexpr std::size_t STAND_IN_COUNT = 0xF900 - STAND_IN_FIRST;
// A slot holds one character's UTF-8, padded with zeros.
constexpr std::size_t SLOT_BYTES = 4;
// Every stand-in takes three bytes of UTF-8.
constexpr std::size_t STAND_IN_BYTES = 3;

std::size_t utf8_char_length(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text.front());
    std::size_t n = 1;
    if ((lead & 0xE0) == 0xC0) n = 2;
    if ((lead & 0xF0) == 0xE0) n = 3;
    if ((lead & 0xF8) == 0xF0) n = 4;
    return std::min(n, text.size());
}

std::size_t slot_length(std::string_view slot) {
    std::size_t n = 0;
    while (n < slot.size() && slot[n] != '\0') ++n;
    return n;
}

void append_stand_in(std::string& out, std::size_t index) {
    const auto c = static_cast<unsigned>(STAND_IN_FIRST + index);
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
}

// The stand-in at the start of `text`, as its index, or none.
std::optional<std::size_t> stand_in_at(std::string_view text) {
    if (text.size() < STAND_IN_BYTES) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(text[0]);
    const auto b1 = static_cast<unsigned char>(text[1]);
    const auto b2 = static_cast<unsigned char>(text[2]);
    if ((b0 & 0xF0) != 0xE0 || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return std::nullopt;
    const unsigned c = ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
    if (c < STAND_IN_FIRST || c - STAND_IN_FIRST >= STAND_IN_COUNT) return std::nullopt;
    return c - STAND_IN_FIRST;
}

} // namespace

bool MaskedEdit::draw(const char* label, Secret& secret, std::size_t max_bytes, ImGuiInputTextCallback always) {
    const ImGuiID id = ImGui::GetID(label);
    // What the toolkit shows and starts an edit from: the secret's first
    // characters that fit, each as the stand-in of its position. Only the
    // toolkit reads this, and only while the edit is not active.
    std::string shown;
    shown.reserve(max_bytes * STAND_IN_BYTES + 1);
    {
        std::string_view rest = secret.view();
        std::size_t bytes = 0;
        for (std::size_t i = 0; !rest.empty(); ++i) {
            const std::size_t n = utf8_char_length(rest);
            if (bytes + n > max_bytes) break;
            bytes += n;
            append_stand_in(shown, i);
            rest.remove_prefix(n);
        }
    }
    shown.resize(max_bytes * STAND_IN_BYTES + 1, '\0');

    max_bytes_ = max_bytes;
    always_ = always;
    secret_ = &secret;
    current_ = id;
    const bool changed = ImGui::InputText(
        label, shown.data(), shown.size(),
        ImGuiInputTextFlags_Password | ImGuiInputTextFlags_CallbackCharFilter | ImGuiInputTextFlags_CallbackAlways,
        callback, this);
    secret_ = nullptr;
    if (!changed) return false;

    // An edit that only removed characters asked for no stand-in: the
    // toolkit started it from the stand-ins of the positions.
    if (owner_ != id) start(id, secret);
    Secret edited;
    for (std::string_view rest(shown.c_str()); !rest.empty();) {
        if (const auto index = stand_in_at(rest); index && *index < slot_count_) {
            const std::string_view slot = slots_.view().substr(*index * SLOT_BYTES, SLOT_BYTES);
            edited.append(slot.substr(0, slot_length(slot)));
            rest.remove_prefix(STAND_IN_BYTES);
        } else {
            rest.remove_prefix(utf8_char_length(rest));
        }
    }
    secret = edited.view(); // assigned, not moved: the secret keeps its wipe observer
    return true;
}

void MaskedEdit::forget_unless_active() {
    if (owner_ != 0 && ImGui::GetActiveID() != owner_) forget();
}

int MaskedEdit::callback(ImGuiInputTextCallbackData* data) {
    auto* self = static_cast<MaskedEdit*>(data->UserData);
    if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter) return self->take(data->EventChar) ? 0 : 1;
    return self->always_ != nullptr ? self->always_(data) : 0;
}

void MaskedEdit::start(ImGuiID id, const Secret& secret) {
    slots_.clear();
    slot_count_ = 0;
    owner_ = id;
    std::array<char, SLOT_BYTES> slot{};
    for (std::string_view rest = secret.view(); !rest.empty();) {
        const std::size_t n = utf8_char_length(rest);
        slot.fill('\0');
        rest.copy(slot.data(), n);
        slots_.append(std::string_view(slot.data(), slot.size()));
        ++slot_count_;
        rest.remove_prefix(n);
    }
    OPENSSL_cleanse(slot.data(), slot.size());
}

void MaskedEdit::forget() {
    // A later edit must not bring back stand-ins of this one through the
    // toolkit's undo history: they would stand for nothing.
    if (ImGuiInputTextState* state = ImGui::GetInputTextState(owner_)) state->ID = 0;
    slots_.clear();
    slot_count_ = 0;
    owner_ = 0;
}

// The secret's length in bytes as the active edit holds it now.
std::size_t MaskedEdit::edited_bytes() const {
    const ImGuiInputTextState* state = ImGui::GetInputTextState(owner_);
    if (state == nullptr) return 0;
    std::size_t bytes = 0;
    for (int i = 0; i < state->CurLenW && i < state->TextW.Size; ++i) {
        const unsigned c = state->TextW[i];
        if (c < STAND_IN_FIRST || c - STAND_IN_FIRST >= slot_count_) continue;
        bytes += slot_length(slots_.view().substr((c - STAND_IN_FIRST) * SLOT_BYTES, SLOT_BYTES));
    }
    return bytes;
}

// Swaps a typed character for a fresh stand-in; false drops it.
bool MaskedEdit::take(ImWchar& typed) {
    if (secret_ == nullptr) return false;
    if (owner_ != current_) start(current_, *secret_);
    if (slot_count_ >= STAND_IN_COUNT) return false;
    std::array<char, SLOT_BYTES> slot{};
    const unsigned c = typed;
    std::size_t n = 1;
    if (c < 0x80) {
        slot[0] = static_cast<char>(c);
    } else if (c < 0x800) {
        slot[0] = static_cast<char>(0xC0 | (c >> 6));
        slot[1] = static_cast<char>(0x80 | (c & 0x3F));
        n = 2;
    } else {
        slot[0] = static_cast<char>(0xE0 | (c >> 12));
        slot[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        slot[2] = static_cast<char>(0x80 | (c & 0x3F));
        n = 3;
    }
    const bool fits = edited_bytes() + n <= max_bytes_;
    if (fits) {
        slots_.append(std::string_view(slot.data(), slot.size()));
        typed = static_cast<ImWchar>(STAND_IN_FIRST + slot_count_++);
    }
    OPENSSL_cleanse(slot.data(), slot.size());
    return fits;
}

} // namespace kelp
