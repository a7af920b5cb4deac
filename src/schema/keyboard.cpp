/*
 * Turns keyboard rows written as text into lists of keys, one row at a time, keeping their order.
 */
#include "schema/keyboard.hpp"

#include "schema/unicode_space.hpp"

#include <algorithm>
#include <optional>

namespace kelp {
namespace {

std::optional<std::vector<LayoutKey>> parse_row(std::string_view row) {
    std::vector<LayoutKey> keys;
    for (std::string_view token : split_space(row)) {
        // At least three characters, so the bare { and } of the shifted rows stay literal keys.
        // "{esc}" has five, and the middle three give the name.
        if (token.size() >= 3 && token.front() == '{' && token.back() == '}') {
            const auto name = token.substr(1, token.size() - 2);
            if (std::find(KEY_NAMES.begin(), KEY_NAMES.end(), name) == KEY_NAMES.end()) return std::nullopt;
            keys.push_back(LayoutKey{LayoutKey::Named{std::string(name)}});
        } else {
            keys.push_back(LayoutKey{LayoutKey::Literal{std::string(token)}});
        }
    }
    return keys;
}

} // namespace

KeyboardLayout parse_keyboard(const std::vector<std::string>& rows) {
    KeyboardLayout layout;
    for (const std::string& row : rows) {
        // A dropped row closes the gap, so later rows move up an index.
        if (auto keys = parse_row(row)) layout.push_back(std::move(*keys));
    }
    return layout;
}

} // namespace kelp
