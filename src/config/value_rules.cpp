/*
 * Turns one parsed TOML node at a time into a C++ value, or into a `Fault` that carries a message
 * and, where known, a position. The readers return none on success and write `out` only then, so
 * after a fault the caller's variable still holds its old value. A node of the wrong type goes
 * through `invalid_type`, which joins the wording of `describe_value` with the position from
 * `start_of`. Enum-like values take a separate path: `read_variant` looks the name up in a list
 * and hands back its index.
 */
#include "config/value_rules.hpp"

#include "config/float_text.hpp"

#include <cmath>

namespace kelp::config_rules {
namespace {

std::optional<toml::source_position> start_of(const toml::node& node) {
    const auto& begin = node.source().begin;
    if (begin.line == 0) return std::nullopt;
    return begin;
}

// Lowercase and without padding. The lowest digit comes out first, hence the insertion at the
// front: 27 gives "b", then "1b". The do-while lets zero still yield "0".
std::string hex(std::uint32_t value) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string out;
    do {
        out.insert(out.begin(), digits[value % 16]);
        value /= 16;
    } while (value != 0);
    return out;
}

// Message text, not TOML: NaN is spelled with capitals here. `float_text` gets finite numbers
// only.
std::string float_value_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    return float_text(value);
}

// The wording for the payload fault in `read_variant`. It differs from `describe_value`, which
// calls an array a "sequence" and a table a "map".
std::string_view value_kind(const toml::node& node) {
    switch (node.type()) {
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: return "datetime";
    case toml::node_type::table: return "table";
    case toml::node_type::array: return "array";
    case toml::node_type::none: return "none";
    }
    return "none";
}

// Exact, case-sensitive match; if a name is listed twice, the first index wins.
std::optional<std::size_t> find_name(std::span<const std::string_view> names, std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return i;
    }
    return std::nullopt;
}

// The position is passed in because the name may come from a string value or from a table's key.
Fault unknown_variant(std::string_view name, std::span<const std::string_view> names,
                      std::optional<toml::source_position> at) {
    return Fault{"unknown variant `" + std::string(name) + "`, expected " + expected_list(names), at};
}

} // namespace

bool is_datetime(const toml::node& node) {
    return node.is_date() || node.is_time() || node.is_date_time();
}

// Each `value<T>()` is dereferenced without a check because the case has already settled the
// node's type. Dates and times are described like tables.
std::string describe_value(const toml::node& node) {
    switch (node.type()) {
    case toml::node_type::boolean: return std::string("boolean `") + (*node.value<bool>() ? "true" : "false") + "`";
    case toml::node_type::integer: return "integer `" + std::to_string(*node.value<std::int64_t>()) + "`";
    case toml::node_type::floating_point: return "floating point `" + float_value_text(*node.value<double>()) + "`";
    case toml::node_type::string: return "string " + quoted(*node.value<std::string_view>());
    case toml::node_type::array: return "sequence";
    case toml::node_type::table:
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
    case toml::node_type::none: return "map";
    }
    return "map";
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        switch (byte) {
        // `continue` moves the for loop on to the next byte; only the `break` in the default case
        // reaches the checks below.
        case '\t': out += "\\t"; continue;
        case '\r': out += "\\r"; continue;
        case '\n': out += "\\n"; continue;
        case '\\': out += "\\\\"; continue;
        case '"': out += "\\\""; continue;
        case '\0': out += "\\0"; continue;
        default: break;
        }
        if (byte < 0x20 || byte == 0x7f) {
            out += "\\u{" + hex(byte) + "}";
            continue;
        }
        // C1 controls and the soft hyphen are U+0080..U+00AD as C2 xx.
        if (byte == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next <= 0x9f || next == 0xad) {
                out += "\\u{" + hex(next) + "}";
                // The escape covers both bytes, so the second must not be visited again.
                ++i;
                continue;
            }
        }
        out += static_cast<char>(byte);
    }
    out += '"';
    return out;
}

// An empty list gives "nothing", so that a message ending in "expected " still reads as a
// sentence.
std::string expected_list(std::span<const std::string_view> names) {
    auto tick = [](std::string_view name) { return "`" + std::string(name) + "`"; };
    if (names.empty()) return "nothing";
    if (names.size() == 1) return tick(names[0]);
    if (names.size() == 2) return tick(names[0]) + " or " + tick(names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != 0) out += ", ";
        out += tick(names[i]);
    }
    return out;
}

Fault invalid_type(const toml::node& found, std::string_view expected) {
    return Fault{"invalid type: " + describe_value(found) + ", expected " + std::string(expected), start_of(found)};
}

std::optional<Fault> read_value(const toml::node& node, std::string& out) {
    if (const auto* value = node.as_string()) {
        out = value->get();
        return std::nullopt;
    }
    return invalid_type(node, "a string");
}

std::optional<Fault> read_value(const toml::node& node, bool& out) {
    if (const auto* value = node.as_boolean()) {
        out = value->get();
        return std::nullopt;
    }
    return invalid_type(node, "a boolean");
}

// Integers are taken too, so `800` reads like `800.0`. Narrowing rounds to the nearest float:
// 16777217 becomes 16777216.
std::optional<Fault> read_value(const toml::node& node, float& out) {
    if (const auto* value = node.as_floating_point()) {
        out = static_cast<float>(value->get());
        return std::nullopt;
    }
    if (const auto* value = node.as_integer()) {
        out = static_cast<float>(value->get());
        return std::nullopt;
    }
    return invalid_type(node, "f32");
}

// Items gather in a local vector, so a bad element halfway leaves `out` whole. The fault is the
// element's own, with its position and not the array's. On success the old contents are replaced,
// not added to.
std::optional<Fault> read_value(const toml::node& node, std::vector<std::string>& out) {
    const auto* array = node.as_array();
    if (array == nullptr) return invalid_type(node, "a sequence");
    std::vector<std::string> items;
    items.reserve(array->size());
    for (const toml::node& element : *array) {
        std::string item;
        if (auto fault = read_value(element, item)) return fault;
        items.push_back(std::move(item));
    }
    out = std::move(items);
    return std::nullopt;
}

std::optional<Fault> read_unsigned(const toml::node& node, std::uint64_t max, std::string_view type_name,
                                   std::uint64_t& out) {
    const auto* value = node.as_integer();
    if (value == nullptr) return invalid_type(node, type_name);
    const std::int64_t number = value->get();
    // The sign is tested before the cast: -1 would turn into 18446744073709551615 and pass when
    // `max` is that large. With `max` 65535, 65535 is accepted and 65536 refused.
    if (number < 0 || static_cast<std::uint64_t>(number) > max) {
        return Fault{"invalid value: " + describe_value(node) + ", expected " + std::string(type_name),
                     start_of(node)};
    }
    out = static_cast<std::uint64_t>(number);
    return std::nullopt;
}

// A variant `a` may be written as the string "a" or as a table with that single key and an empty
// payload, `{ a = {} }` or `{ a = [] }`.
std::optional<Fault> read_variant(const toml::node& node, std::span<const std::string_view> names,
                                  std::size_t& out) {
    if (const auto* text = node.as_string()) {
        const auto index = find_name(names, text->get());
        if (!index) return unknown_variant(text->get(), names, start_of(node));
        out = *index;
        return std::nullopt;
    }
    const auto* table = node.as_table();
    if (table == nullptr) return Fault{"wanted string or table", start_of(node)};
    if (table->empty()) return Fault{"wanted exactly 1 element, found 0 elements", start_of(node)};
    if (table->size() > 1) return Fault{"wanted exactly 1 element, more than 1 element", start_of(node)};
    // The size checks above leave exactly one entry, so `cbegin()` can be dereferenced.
    const auto entry = *table->cbegin();
    const toml::key& key = entry.first;
    const toml::node& value = entry.second;
    const auto index = find_name(names, key.str());
    if (!index) {
        // Points at the misspelled key itself, not at the table around it.
        std::optional<toml::source_position> at;
        if (key.source().begin.line != 0) at = key.source().begin;
        return unknown_variant(key.str(), names, at);
    }
    // The payload is judged after the name, so an unknown name is reported first even when its
    // payload is wrong as well.
    if (const auto* inner = value.as_table()) {
        if (!inner->empty()) return Fault{"expected empty table", start_of(value)};
    } else if (const auto* inner_array = value.as_array()) {
        if (!inner_array->empty()) return Fault{"expected empty array", start_of(value)};
    } else {
        return Fault{"expected table, found " + std::string(value_kind(value)), start_of(value)};
    }
    out = *index;
    return std::nullopt;
}

} // namespace kelp::config_rules
