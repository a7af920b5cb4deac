/*
 * Turns TOML text into a Config or into a ConfigError for the first fault met. RecordInfo lists
 * the keys of each record, and every entry holds a pointer to a reader made for one member.
 * read_table and read_positional walk those lists; the readers go through the read_into overloads,
 * which come back to read_record for nested records. The path grows on the way down, so a fault
 * deep inside can name its key. An empty Outcome means success, so a test such as "if (auto
 * failure = ...)" guards the failing branch.
 */
#include "config/read_config.hpp"

#include "config/value_rules.hpp"
#include "config/repeated_key.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <type_traits>
#include <utility>

namespace kelp {
namespace {

using namespace config_rules;

// A fault with the dotted path of the key it belongs to.
struct Failure {
    // The message and, when known, the source position; the path is added by the functions here,
    // since the value rules are not given it.
    Fault fault;
    std::string path;
};
using Outcome = std::optional<Failure>;

// An empty path stands for the root, so join("", "ssh") is "ssh" and join("ssh", "port") is
// "ssh.port".
std::string join(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

std::optional<toml::source_position> start_of(const toml::node& node) {
    if (node.source().begin.line == 0) return std::nullopt;
    return node.source().begin;
}

// Passes "no fault" through as success, so a rule's result can be wrapped and returned directly.
Outcome located(std::optional<Fault> fault, const std::string& path) {
    if (!fault) return std::nullopt;
    return Failure{std::move(*fault), path};
}

// A plain function pointer lets members of different types share one constexpr array; the member
// itself is fixed in the function's template arguments.
template <class R>
struct Field {
    std::string_view name;
    bool required;
    Outcome (*read)(const toml::node&, R&, const std::string& path);
};

// Each record's name in messages and its keys in declaration order.
template <class R>
struct RecordInfo;

// The primary RecordInfo is never defined, so this holds just for types with a specialization. It
// is what selects the record overload of read_into.
template <class R>
concept Record = requires { RecordInfo<R>::name; };

// Declared ahead because the recursion is mutual: read_into calls it for a nested record, and it
// reaches read_into again through the field lists.
template <Record R>
Outcome read_record(const toml::node& node, R& out, const std::string& path);

Outcome read_into(const toml::node& node, std::string& out, const std::string& path) {
    return located(read_value(node, out), path);
}
Outcome read_into(const toml::node& node, bool& out, const std::string& path) {
    return located(read_value(node, out), path);
}
Outcome read_into(const toml::node& node, float& out, const std::string& path) {
    return located(read_value(node, out), path);
}
Outcome read_into(const toml::node& node, std::vector<std::string>& out, const std::string& path) {
    return located(read_value(node, out), path);
}
Outcome read_into(const toml::node& node, std::uint16_t& out, const std::string& path) {
    // Read wide with 65535 as the limit, because the cast below would wrap a larger number: 70000
    // would become 4464.
    std::uint64_t wide = 0;
    if (auto fault = read_unsigned(node, 65535, "u16", wide)) return located(std::move(fault), path);
    out = static_cast<std::uint16_t>(wide);
    return std::nullopt;
}
Outcome read_into(const toml::node& node, std::uint64_t& out, const std::string& path) {
    return located(read_unsigned(node, UINT64_MAX, "u64", out), path);
}
// The index into the names is cast straight to the enum, so EnumStrings must list the names in the
// order of the enumerators' values, counted from 0 without gaps.
template <class E>
    requires std::is_enum_v<E>
Outcome read_into(const toml::node& node, E& out, const std::string& path) {
    std::size_t index = 0;
    if (auto fault = read_variant(node, EnumStrings<E>::names, index)) return located(std::move(fault), path);
    out = static_cast<E>(index);
    return std::nullopt;
}
template <Record R>
Outcome read_into(const toml::node& node, R& out, const std::string& path) {
    return read_record(node, out, path);
}
// A key that is present fills the optional, while an absent one never gets here and leaves the
// member's default. This is how other code can tell an unset terminal.cols from a given one.
template <class T>
Outcome read_into(const toml::node& node, std::optional<T>& out, const std::string& path) {
    T value{};
    if (auto failure = read_into(node, value, path)) return failure;
    out = std::move(value);
    return std::nullopt;
}

// Must stay below the read_into overloads. For a member such as bool or std::string no argument
// type belongs to this namespace, so the call finds just the overloads declared before this point.
template <auto Member, class R>
Outcome read_member(const toml::node& node, R& record, const std::string& path) {
    return read_into(node, record.*Member, path);
}

// The one key whose count type is named "usize" in messages.
template <auto Member, class R>
Outcome read_count(const toml::node& node, R& record, const std::string& path) {
    return located(read_unsigned(node, UINT64_MAX, "usize", record.*Member), path);
}

// An absent key of this kind is no fault: the member keeps the value that R{} gave it.
template <class R, auto Member>
constexpr Field<R> key(std::string_view name) {
    return {name, false, &read_member<Member, R>};
}
// Differs from key() in the flag alone, which read_table and read_positional check after reading
// the values that are present.
template <class R, auto Member>
constexpr Field<R> required(std::string_view name) {
    return {name, true, &read_member<Member, R>};
}

// The order of entries here and in the lists below is part of the format: read_positional gives
// array element i to fields[i], so app = ["Demo", "demo.id"] sets name and id. Reordering changes
// what such an array means, and a new key at the end keeps the old positions.
template <>
struct RecordInfo<App> {
    static constexpr std::string_view name = "App";
    static constexpr std::array fields{
        required<App, &App::name>("name"),      required<App, &App::id>("id"),
        key<App, &App::binary>("binary"),       key<App, &App::version>("version"),
        key<App, &App::description>("description"), key<App, &App::icon>("icon"),
    };
};

template <>
struct RecordInfo<Terminal> {
    static constexpr std::string_view name = "Terminal";
    static constexpr std::array fields{
        key<Terminal, &Terminal::font_size>("font_size"),   key<Terminal, &Terminal::cols>("cols"),
        key<Terminal, &Terminal::rows>("rows"),             key<Terminal, &Terminal::foreground>("foreground"),
        key<Terminal, &Terminal::background>("background"), key<Terminal, &Terminal::term>("term"),
    };
};

template <>
struct RecordInfo<Local> {
    static constexpr std::string_view name = "Local";
    static constexpr std::array fields{
        required<Local, &Local::program>("program"),
        key<Local, &Local::args>("args"),
        key<Local, &Local::on_exit>("on_exit"),
        key<Local, &Local::depends>("depends"),
    };
};

template <>
struct RecordInfo<ShellToggle> {
    static constexpr std::string_view name = "ShellToggle";
    static constexpr std::array fields{
        required<ShellToggle, &ShellToggle::label>("label"),
        key<ShellToggle, &ShellToggle::default_>("default"),
    };
};

template <>
struct RecordInfo<Ssh> {
    static constexpr std::string_view name = "Ssh";
    static constexpr std::array fields{
        key<Ssh, &Ssh::server>("server"),
        key<Ssh, &Ssh::port>("port"),
        key<Ssh, &Ssh::command>("command"),
        key<Ssh, &Ssh::shell_toggle>("shell_toggle"),
        key<Ssh, &Ssh::host_keys>("host_keys"),
        key<Ssh, &Ssh::accept_new_host_keys>("accept_new_host_keys"),
        key<Ssh, &Ssh::changed_key_accept>("changed_key_accept"),
        key<Ssh, &Ssh::changed_key_accept_after_secs>("changed_key_accept_after_secs"),
        key<Ssh, &Ssh::retry_button>("retry_button"),
        key<Ssh, &Ssh::logout_button>("logout_button"),
        key<Ssh, &Ssh::logout_keeps_setup>("logout_keeps_setup"),
        key<Ssh, &Ssh::connect_timeout_secs>("connect_timeout_secs"),
        key<Ssh, &Ssh::keepalive_secs>("keepalive_secs"),
        Field<Ssh>{"keepalive_max", false, &read_count<&Ssh::keepalive_max, Ssh>},
        key<Ssh, &Ssh::resume_every_secs>("resume_every_secs"),
        key<Ssh, &Ssh::reinit_after_secs>("reinit_after_secs"),
        key<Ssh, &Ssh::on_exit>("on_exit"),
        key<Ssh, &Ssh::credentials>("credentials"),
        key<Ssh, &Ssh::unsafe_warning>("unsafe_warning"),
    };
};

template <>
struct RecordInfo<Login> {
    static constexpr std::string_view name = "Login";
    static constexpr std::array fields{
        key<Login, &Login::logo>("logo"),
        key<Login, &Login::logo_file>("logo_file"),
        key<Login, &Login::logo_color>("logo_color"),
        key<Login, &Login::title>("title"),
        key<Login, &Login::remember_server_checkbox>("remember_server_checkbox"),
        key<Login, &Login::remember_username_checkbox>("remember_username_checkbox"),
    };
};

template <>
struct RecordInfo<Menu> {
    static constexpr std::string_view name = "Menu";
    static constexpr std::array fields{key<Menu, &Menu::open_on>("open_on")};
};

template <>
struct RecordInfo<Kiosk> {
    static constexpr std::string_view name = "Kiosk";
    static constexpr std::array fields{
        key<Kiosk, &Kiosk::enabled>("enabled"),
        key<Kiosk, &Kiosk::fullscreen>("fullscreen"),
        key<Kiosk, &Kiosk::keyboard_mode>("keyboard_mode"),
        key<Kiosk, &Kiosk::keyboard>("keyboard"),
        key<Kiosk, &Kiosk::keyboard_shift>("keyboard_shift"),
    };
};

// Expands TEXT_FIELDS into one optional entry per element, so a text added to that table becomes a
// config key without a change here. Both name and member pointer are used at compile time, so the
// table has to be constexpr.
template <std::size_t... I>
constexpr auto text_fields(std::index_sequence<I...>) {
    return std::array<Field<Text>, sizeof...(I)>{
        Field<Text>{TEXT_FIELDS[I].name, false, &read_member<TEXT_FIELDS[I].field, Text>}...};
}

template <>
struct RecordInfo<Text> {
    static constexpr std::string_view name = "Text";
    static constexpr auto fields = text_fields(std::make_index_sequence<TEXT_FIELDS.size()>{});
};

template <>
struct RecordInfo<Packaging> {
    static constexpr std::string_view name = "Packaging";
    static constexpr std::array fields{
        key<Packaging, &Packaging::maintainer>("maintainer"),
        key<Packaging, &Packaging::license>("license"),
        key<Packaging, &Packaging::homepage>("homepage"),
        key<Packaging, &Packaging::long_description>("long_description"),
        key<Packaging, &Packaging::android_package>("android_package"),
    };
};

template <>
struct RecordInfo<Config> {
    static constexpr std::string_view name = "Config";
    static constexpr std::array fields{
        required<Config, &Config::app>("app"),     key<Config, &Config::terminal>("terminal"),
        key<Config, &Config::local>("local"),      key<Config, &Config::ssh>("ssh"),
        key<Config, &Config::login>("login"),      key<Config, &Config::menu>("menu"),
        key<Config, &Config::kiosk>("kiosk"),      key<Config, &Config::text>("text"),
        key<Config, &Config::packaging>("packaging"),
    };
};

// The names keep declaration order, so reordering a field list also changes the wording of the
// error message.
template <class R>
std::string key_list() {
    constexpr auto& fields = RecordInfo<R>::fields;
    std::array<std::string_view, fields.size()> names{};
    std::transform(fields.begin(), fields.end(), names.begin(), [](const Field<R>& f) { return f.name; });
    return expected_list(names);
}

// The path ends in the unknown key itself, whereas a missing key is reported with the path of the
// table that lacks it.
template <class R>
Failure unknown_field(std::string_view name, std::optional<toml::source_position> at, const std::string& path) {
    return Failure{Fault{"unknown field `" + std::string(name) + "`, expected " + key_list<R>(), at},
                   join(path, name)};
}

template <class R>
Outcome read_table(const toml::table& table, R& out, const std::string& path) {
    constexpr auto& fields = RecordInfo<R>::fields;
    // Holds pointers into the table, which stays unchanged while they are in use.
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (const auto& [name, value] : table) entries.emplace_back(&name, &value);
    // Byte-wise order of the names, whatever order the text had.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first->str() < b.first->str(); });

    // Filled apart from out, which is assigned after the last check; a failure therefore leaves
    // the caller's value as it was.
    R record{};
    std::array<bool, fields.size()> present{};
    // Reading stops at the first fault in name order, not text order: of two unknown keys "zeta"
    // and "alpha", "alpha" is reported even if "zeta" is written first.
    for (const auto& [name, value] : entries) {
        const auto field = std::find_if(fields.begin(), fields.end(),
                                        [&](const Field<R>& f) { return f.name == name->str(); });
        if (field == fields.end()) {
            // Points at the key's own position rather than the value's, because the name is what
            // is at fault.
            std::optional<toml::source_position> at;
            if (name->source().begin.line != 0) at = name->source().begin;
            return unknown_field<R>(name->str(), at, path);
        }
        if (auto failure = field->read(*value, record, join(path, field->name))) return failure;
        present[static_cast<std::size_t>(field - fields.begin())] = true;
    }
    // Runs after the given keys are read, so a bad value is reported before a missing key. Missing
    // keys are found in declaration order: an empty app table is told about `name`, not `id`.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && !present[i]) {
            return Failure{Fault{"missing field `" + std::string(fields[i].name) + "`", start_of(table)}, path};
        }
    }
    out = std::move(record);
    return std::nullopt;
}

// The record written as an array of its values in key order.
template <class R>
Outcome read_positional(const toml::array& array, R& out, const std::string& path) {
    constexpr auto& fields = RecordInfo<R>::fields;
    R record{};
    const std::size_t given = array.size();
    // The smaller count keeps the index inside both the array and the field list.
    for (std::size_t i = 0; i < std::min(given, fields.size()); ++i) {
        if (auto failure = fields[i].read(*array.get(i), record, join(path, fields[i].name))) return failure;
    }
    // A short array is accepted when the keys left over are all optional. For App, two elements
    // are enough, while one gives "invalid length 1, expected struct App with 6 elements", since
    // id is required.
    for (std::size_t i = given; i < fields.size(); ++i) {
        if (fields[i].required) {
            return Failure{Fault{"invalid length " + std::to_string(given) + ", expected struct " +
                                     std::string(RecordInfo<R>::name) + " with " +
                                     std::to_string(fields.size()) + " elements",
                                 start_of(array)},
                           path};
        }
    }
    out = std::move(record);
    return std::nullopt;
}

template <Record R>
Outcome read_record(const toml::node& node, R& out, const std::string& path) {
    // Tested before the other kinds, since a date is neither table nor array and would otherwise
    // end as an invalid type. It is reported like a table holding the unknown key DATETIME_KEY.
    if (is_datetime(node)) return unknown_field<R>(DATETIME_KEY, start_of(node), path);
    if (const auto* table = node.as_table()) return read_table(*table, out, path);
    if (const auto* array = node.as_array()) return read_positional(*array, out, path);
    return located(invalid_type(node, "struct " + std::string(RecordInfo<R>::name)), path);
}

// toml++ words a key or table given twice as a redefinition, with the name
// mangled when it was quoted; the name is read back from the document.
std::string parse_message(std::string_view document, const toml::parse_error& error) {
    // Both texts are compared with toml++'s own wording. If the library words them differently,
    // neither prefix matches and its description is returned unchanged.
    constexpr std::string_view key_value = "Error while parsing key-value pair: cannot redefine existing";
    constexpr std::string_view table_header = "Error while parsing table header: cannot redefine existing";
    const std::string description(error.description());
    const auto line = error.source().begin.line;
    const auto column = error.source().begin.column;
    if (description.starts_with(key_value)) {
        // Without a name read back from the document the message stays general rather than showing
        // the mangled one.
        const auto name = key_before_value(document, line, column);
        return name ? "duplicate key `" + *name + "`" : "duplicate key";
    }
    // The reader's own wording stays, with the name it quotes mended.
    const auto open = description.find('\'');
    // Searching from the end lets the quoted name contain an apostrophe itself. With no quote at
    // all both searches give npos, and with a single one they meet, so open != close means a real
    // pair.
    const auto close = description.rfind('\'');
    if (description.starts_with(table_header) && open != close) {
        if (auto name = table_in_header(document, line, column)) {
            // The first piece ends with the opening quote and the last begins with the closing
            // one, so just the name between them is replaced.
            return description.substr(0, open + 1) + *name + description.substr(close);
        }
    }
    return description;
}

} // namespace

std::string ConfigError::describe() const {
    std::string where;
    if (!key_path.empty()) where = "key `" + key_path + "`";
    if (line) {
        if (!where.empty()) where += ", ";
        where += "line " + std::to_string(*line);
        if (column) where += ", column " + std::to_string(*column);
    }
    return where.empty() ? message : message + " (" + where + ")";
}

std::expected<Config, ConfigError> read_config(std::string_view text) {
    // Testing the result needs toml++ built with its exceptions off; with them on, parse throws
    // and returns a bare table.
    toml::parse_result parsed = toml::parse(text, std::string_view("config"));
    if (!parsed) {
        const auto& error = parsed.error();
        // A syntax error has no key path, because the text is rejected before there is a tree to
        // walk.
        return std::unexpected(ConfigError{parse_message(text, error), "", error.source().begin.line,
                                           error.source().begin.column});
    }
    Config config;
    // The root is read as a table with an empty path. Since app is required, an empty text parses
    // but still fails here with "missing field `app`".
    if (auto failure = read_table(parsed.table(), config, "")) {
        ConfigError error{std::move(failure->fault.message), std::move(failure->path), std::nullopt, std::nullopt};
        // The position is copied only when the fault has one, so describe() can leave the line out
        // instead of printing 0.
        if (failure->fault.at) {
            error.line = failure->fault.at->line;
            error.column = failure->fault.at->column;
        }
        return std::unexpected(std::move(error));
    }
    return config;
}

} // namespace kelp
