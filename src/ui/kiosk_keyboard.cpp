/*
 * Draws the configured key rows and turns a click on them into a key press, and a key press into
 * terminal bytes. keyboard_rows picks the plain or the shifted rows, fits one unit to the width,
 * draws the caps and hands the clicked key to press_key. That flips a latch in KeyboardState, or
 * appends a KeyPress and clears both latches, so shift and ctrl hold for one key. terminal_bytes
 * is separate from the drawing because a press may also go to a form. keyboard_rows_height must
 * add up what keyboard_rows lays out, since a window is sized before its rows are drawn.
 */
#include "ui/kiosk_keyboard.hpp"

#include "term/view/key_bytes.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

namespace kelp {

namespace {

constexpr float KEY_SPACING = 4;
constexpr float KEY_HEIGHT = 46;
// The bounds of one unit in points. Few keys stop growing at 90; a crowded row stops shrinking at
// 24 and may then be wider than the space it has.
constexpr float MIN_UNIT = 24;
constexpr float MAX_UNIT = 90;

// Null for a literal key, which is how the callers tell the two kinds apart. The pointer reaches
// into `key` and is valid only as long as that is.
const std::string* named(const LayoutKey& key) {
    const auto* n = std::get_if<LayoutKey::Named>(&key.key);
    return n ? &n->name : nullptr;
}

// The named keys with a fixed meaning; every other name is looked up among
// the function keys by its capitalised name.
constexpr std::array<std::pair<std::string_view, Key>, 14> NAMED_KEYS{{
    {"up", Key::ArrowUp}, {"down", Key::ArrowDown}, {"left", Key::ArrowLeft}, {"right", Key::ArrowRight},
    {"esc", Key::Escape}, {"tab", Key::Tab}, {"bksp", Key::Backspace}, {"enter", Key::Enter},
    {"ins", Key::Insert}, {"del", Key::Delete}, {"home", Key::Home}, {"end", Key::End},
    {"pgup", Key::PageUp}, {"pgdn", Key::PageDown},
}};

constexpr std::array<std::pair<std::string_view, Key>, 12> FUNCTION_KEYS{{
    {"F1", Key::F1}, {"F2", Key::F2}, {"F3", Key::F3}, {"F4", Key::F4}, {"F5", Key::F5}, {"F6", Key::F6},
    {"F7", Key::F7}, {"F8", Key::F8}, {"F9", Key::F9}, {"F10", Key::F10}, {"F11", Key::F11}, {"F12", Key::F12},
}};

// "pgup" is found in the first table as it stands; "f5" is not, becomes "F5" and is found in the
// second. Names in neither table, such as "space", give nullopt, so terminal_bytes handles the
// space bar before it asks here.
std::optional<Key> key_of(std::string_view name) {
    for (const auto& [n, k] : NAMED_KEYS) {
        if (n == name) return k;
    }
    std::string upper(name);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const auto& [n, k] : FUNCTION_KEYS) {
        if (n == upper) return k;
    }
    return std::nullopt;
}

std::string first_character(std::string_view text) {
    if (text.empty()) return {};
    const auto lead = static_cast<unsigned char>(text[0]);
    // The lead byte tells the length of the UTF-8 character: 0xC3 starts one of 2 bytes, 0xE2 one
    // of 3. A stray continuation byte counts as 1, and the min below keeps a truncated character
    // within the text.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return std::string(text.substr(0, std::min(length, text.size())));
}

// The control byte for one ASCII character: "C" is lowered to 'c' and gives 'c' - 'a' + 1 = 3.
// Longer characters and those without a case here give an empty string, which means that nothing
// is sent.
std::string ctrl_byte(std::string_view ch) {
    if (ch.size() != 1) return {};
    char c = ch[0];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c >= 'a' && c <= 'z') return std::string(1, static_cast<char>(c - 'a' + 1));
    switch (c) {
    case '@':
    // A string of length one that holds NUL. It is not empty, so it still counts as a byte to
    // send; a plain "\0" literal would turn into an empty string.
    case ' ': return std::string(1, '\0');
    case '[': return "\x1b";
    case '\\': return "\x1c";
    case ']': return "\x1d";
    default: return {};
    }
}

constexpr char32_t TAB_ARROW = 0x21E5;   // rightwards arrow to bar
constexpr char32_t SHIFT_ARROW = 0x21E7; // upwards white arrow

// The embedded fonts lack the tab and shift arrows; where the font has no
// glyph for them they are drawn as lines, one em square each.
void draw_arrow(ImDrawList* draw, char32_t arrow, ImVec2 at, float em, ImU32 colour) {
    const float s = em;
    if (arrow == TAB_ARROW) {
        const float y = at.y + s / 2;
        draw->AddLine({at.x + s * 0.1f, y}, {at.x + s * 0.8f, y}, colour, 1.5f);
        draw->AddLine({at.x + s * 0.55f, y - s * 0.25f}, {at.x + s * 0.8f, y}, colour, 1.5f);
        draw->AddLine({at.x + s * 0.55f, y + s * 0.25f}, {at.x + s * 0.8f, y}, colour, 1.5f);
        draw->AddLine({at.x + s * 0.9f, y - s * 0.3f}, {at.x + s * 0.9f, y + s * 0.3f}, colour, 1.5f);
        return;
    }
    const ImVec2 outline[] = {
        {at.x + s * 0.5f, at.y + s * 0.1f},  {at.x + s * 0.9f, at.y + s * 0.5f},  {at.x + s * 0.68f, at.y + s * 0.5f},
        {at.x + s * 0.68f, at.y + s * 0.9f}, {at.x + s * 0.32f, at.y + s * 0.9f}, {at.x + s * 0.32f, at.y + s * 0.5f},
        {at.x + s * 0.1f, at.y + s * 0.5f},
    };
    draw->AddPolyline(outline, 7, colour, ImDrawFlags_Closed, 1.5f);
}

// The arrow that has to be drawn as lines, or 0 when the label has none or the font has its glyph.
// It asks the current font, so the font of the caps must already be pushed. The test is on the
// label's end because the tab cap has a word before its arrow.
char32_t drawn_arrow(std::string_view label) {
    ImFont* font = ImGui::GetFont();
    if (label.ends_with("\xe2\x87\xa5") && font->FindGlyphNoFallback(static_cast<ImWchar>(TAB_ARROW)) == nullptr) {
        return TAB_ARROW;
    }
    if (label.ends_with("\xe2\x87\xa7") && font->FindGlyphNoFallback(static_cast<ImWchar>(SHIFT_ARROW)) == nullptr) {
        return SHIFT_ARROW;
    }
    return 0;
}

// The arrow keys' caps: the label font's arrows are far smaller than the
// letters beside them.
std::optional<DrawnSymbol> arrow_symbol(std::string_view label) {
    if (label == "\xe2\x86\x91") return DrawnSymbol::ArrowUp;
    if (label == "\xe2\x86\x93") return DrawnSymbol::ArrowDown;
    if (label == "\xe2\x86\x90") return DrawnSymbol::ArrowLeft;
    if (label == "\xe2\x86\x92") return DrawnSymbol::ArrowRight;
    return std::nullopt;
}

// A key cap: a button with its label, the arrows drawn where the font has
// none or too small a one.
bool cap_button(const std::string& label, ImVec2 size) {
    // ImGui shows nothing after "##" but still makes the id from it, so the button is blank and
    // the symbol goes on top.
    if (const auto symbol = arrow_symbol(label)) return symbol_button(("##" + label).c_str(), *symbol, size, true);
    const char32_t arrow = drawn_arrow(label);
    if (arrow == 0) return strip_button(label.c_str(), size.x, size.y);
    // Both arrows take three bytes in UTF-8, hence the 3.
    const std::string text = label.substr(0, label.size() - 3); // "Tab " or nothing
    const bool clicked = strip_button(("##" + label).c_str(), size.x, size.y);
    const ImVec2 min = ImGui::GetItemRectMin();
    const float em = ImGui::GetFontSize();
    const float text_width = ImGui::CalcTextSize(text.c_str()).x;
    // The text and the arrow's em square are centred as one block: on a cap 90 wide, with text of
    // 30 and an em of 18, it starts (90 - 30 - 18) / 2 = 21 from the left edge.
    const float left = min.x + (size.x - text_width - em) / 2;
    const float top = min.y + (size.y - em) / 2;
    const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (!text.empty()) draw->AddText({left, top}, colour, text.c_str());
    draw_arrow(draw, arrow, {left + text_width, top}, em, colour);
    return clicked;
}

const KeyboardLayout& current_rows(const KeyboardState& keyboard) {
    return keyboard.shift ? keyboard.shift_rows : keyboard.rows;
}

float row_weight(const std::vector<LayoutKey>& row) {
    float sum = 0;
    for (const LayoutKey& key : row) sum += key_weight(key);
    return sum;
}

} // namespace

float key_weight(const LayoutKey& key) {
    const std::string* name = named(key);
    if (!name) return 1.0f;
    if (*name == "tab" || *name == "bksp" || *name == "ctrl") return 1.5f;
    if (*name == "enter" || *name == "shift") return 1.75f;
    if (*name == "space") return 5.0f;
    return 1.0f;
}

std::string key_label(const LayoutKey& key) {
    const std::string* name = named(key);
    if (!name) return std::get<LayoutKey::Literal>(key.key).text;
    constexpr std::array<std::pair<std::string_view, std::string_view>, 17> LABELS{{
        {"esc", "Esc"}, {"tab", "Tab \xe2\x87\xa5"}, {"bksp", "Bksp"}, {"enter", "Enter"},
        {"shift", "\xe2\x87\xa7"}, {"ctrl", "Ctrl"}, {"space", " "},
        {"up", "\xe2\x86\x91"}, {"down", "\xe2\x86\x93"}, {"left", "\xe2\x86\x90"}, {"right", "\xe2\x86\x92"},
        {"home", "Home"}, {"end", "End"}, {"pgup", "PgUp"}, {"pgdn", "PgDn"}, {"del", "Del"}, {"ins", "Ins"},
    }};
    for (const auto& [n, label] : LABELS) {
        if (n == *name) return std::string(label);
    }
    std::string upper = *name; // f1 to f12
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

void press_key(KeyboardState& keyboard, const LayoutKey& key, std::vector<KeyPress>& presses) {
    if (const std::string* name = named(key)) {
        if (*name == "shift") {
            keyboard.shift = !keyboard.shift;
            return;
        }
        if (*name == "ctrl") {
            keyboard.ctrl = !keyboard.ctrl;
            return;
        }
        // A named key carries no ctrl: the latch does not change what it sends, but is cleared
        // below all the same.
        presses.push_back({KeyPress::Key{*name}});
    } else {
        const std::string& text = std::get<LayoutKey::Literal>(key.key).text;
        if (keyboard.ctrl) {
            // With ctrl latched only the first character counts, so a literal such as "ls" becomes
            // Ctrl with "l", while without the latch it is typed whole.
            presses.push_back({KeyPress::Ctrl{first_character(text)}});
        } else {
            presses.push_back({KeyPress::Text{text}});
        }
    }
    // Reached only by keys that made a press. The latches return earlier, so shift and ctrl can
    // both be set before the key they apply to.
    keyboard.shift = false;
    keyboard.ctrl = false;
}

// The greatest weight and the greatest key count are sought separately and may come from different
// rows, so that each row fits unless the lower bound applies. With 800 points, a weight of 12 and
// 10 keys, a unit is (800 - 40) / 12, about 63. Both start at 1, so layouts made of empty rows do
// not divide by zero.
float keyboard_unit(const KeyboardLayout& rows, float available) {
    if (rows.empty()) return std::clamp(available - KEY_SPACING, MIN_UNIT, MAX_UNIT);
    float weight = 1.0f;
    std::size_t keys = 1;
    for (const auto& row : rows) {
        weight = std::max(weight, row_weight(row));
        keys = std::max(keys, row.size());
    }
    return std::clamp((available - KEY_SPACING * static_cast<float>(keys)) / weight, MIN_UNIT, MAX_UNIT);
}

std::string terminal_bytes(const KeyPress& press) {
    return std::visit(
        [](const auto& p) -> std::string {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, KeyPress::Text>) {
                return p.text;
            } else if constexpr (std::is_same_v<P, KeyPress::Ctrl>) {
                return ctrl_byte(p.ch);
            } else {
                // The space bar is a named key for its width and label, but types a plain
                // character.
                if (p.name == "space") return " ";
                const std::optional<Key> key = key_of(p.name);
                if (!key) return {};
                const auto bytes = key_bytes(*key, false);
                return bytes ? std::string(*bytes) : std::string();
            }
        },
        press.value);
}

// Four rows of keys at an interact height of 40 take 4 * 46 + 3 * 4 = 196 points. An empty row is
// a gap of the interact height, and no spacing follows the last row.
float keyboard_rows_height(const KeyboardState& keyboard, float interact_height) {
    const KeyboardLayout& rows = current_rows(keyboard);
    float height = 0;
    for (const auto& row : rows) height += row.empty() ? interact_height : std::max(interact_height, KEY_HEIGHT);
    if (rows.size() > 1) height += KEY_SPACING * static_cast<float>(rows.size() - 1);
    return height;
}

void keyboard_rows(KeyboardState& keyboard, float available, float interact_height, std::vector<KeyPress>& presses) {
    // The rows are copied: a press may switch the latch that chose them.
    const KeyboardLayout rows = current_rows(keyboard);
    const float unit = keyboard_unit(rows, available);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {KEY_SPACING, KEY_SPACING});
    ImGui::PushID("kelp_keyboard_rows");
    const LayoutKey* pressed = nullptr;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto& row = rows[r];
        if (row.empty()) {
            ImGui::Dummy({0, interact_height});
            continue;
        }
        // One spacing for each key, as keyboard_unit reckons, although the gaps between the keys
        // are one fewer.
        const float width = row_weight(row) * unit + KEY_SPACING * static_cast<float>(row.size());
        // A row wider than the space starts at the left edge instead of at a negative offset.
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + snap(std::max(0.0f, (available - width) / 2)));
        const float top = ImGui::GetCursorPosY();
        const float height = std::max(interact_height, KEY_HEIGHT);
        ImGui::PushID(static_cast<int>(r));
        for (std::size_t k = 0; k < row.size(); ++k) {
            if (k > 0) ImGui::SameLine();
            // Set anew for each key, because SameLine returns to the line of the previous item;
            // this keeps all caps of the row centred in its height.
            ImGui::SetCursorPosY(top + (height - KEY_HEIGHT) / 2);
            const LayoutKey& key = row[k];
            const std::string* name = named(key);
            // Read before the button and unchanged until after the loop, so that the colour's push
            // and pop stay paired.
            const bool selected =
                name && ((*name == "shift" && keyboard.shift) || (*name == "ctrl" && keyboard.ctrl));
            if (selected) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
            // The ids come from row and column, so two keys with the same label remain separate
            // buttons.
            ImGui::PushID(static_cast<int>(k));
            if (cap_button(key_label(key), {key_weight(key) * unit, KEY_HEIGHT})) pressed = &key;
            ImGui::PopID();
            if (selected) ImGui::PopStyleColor();
        }
        ImGui::PopID();
        ImGui::SetCursorPosY(top + height + KEY_SPACING);
    }
    ImGui::PopID();
    ImGui::PopStyleVar();
    // Applied after the last cap, so that the whole frame is drawn with the same latches.
    // `pressed` points into the copied rows, which outlive this call.
    if (pressed) press_key(keyboard, *pressed, presses);
}

} // namespace kelp
