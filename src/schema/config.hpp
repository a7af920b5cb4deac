/*
 * Groups the settings into plain structs gathered in Config, with defaults written beside the
 * fields. An empty optional means that no value was given, which stays distinct from zero or an
 * empty string. Nothing here checks a value: colours and keyboard rows stay text, in the forms
 * that parse_color and parse_keyboard take.
 */
#pragma once
// The application's whole configuration: plain records, read once at start
// from the built-in document and never changed.

#include "schema/enums.hpp"
#include "schema/text.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelp {

inline constexpr std::string_view PROGRAM_NAME = "kelpdrift";

struct App {
    std::string name;
    std::string id;
    // Braces are needed: std::string converts from a string_view only explicitly, so `=
    // PROGRAM_NAME` would not compile.
    std::string binary{PROGRAM_NAME};
    std::optional<std::string> version;
    std::string description;
    std::optional<std::string> icon;
};

struct Terminal {
    float font_size = 14.0f;
    std::optional<std::uint16_t> cols;
    std::optional<std::uint16_t> rows;
    // Seven characters, # and three pairs of hex digits, is the form parse_color accepts.
    std::string foreground = "#cccccc";
    std::string background = "#181818";
    std::string term = "xterm-256color";
};

struct Local {
    std::string program;
    std::vector<std::string> args;
    LocalOnExit on_exit = LocalOnExit::Close;
    std::vector<std::string> depends;
};

struct ShellToggle {
    std::string label;
    // The underscore is there because `default` is a reserved word in C++.
    bool default_ = true; // the key `default`
};

struct Ssh {
    std::optional<std::string> server;
    std::uint16_t port = 22;
    std::optional<std::string> command;
    std::optional<ShellToggle> shell_toggle;
    std::vector<std::string> host_keys;
    bool accept_new_host_keys = false;
    bool changed_key_accept = true;
    std::uint64_t changed_key_accept_after_secs = 0;
    bool retry_button = true;
    bool logout_button = true;
    bool logout_keeps_setup = false;
    std::uint64_t connect_timeout_secs = 10;
    std::uint64_t keepalive_secs = 5;
    std::uint64_t keepalive_max = 3;
    std::uint64_t resume_every_secs = 3;
    std::uint64_t reinit_after_secs = 5;
    SshOnExit on_exit = SshOnExit::Close;
    CredentialsMode credentials = CredentialsMode::Memory;
    bool unsafe_warning = true;
};

struct Login {
    std::string logo;
    std::optional<std::string> logo_file;
    std::optional<std::string> logo_color;
    std::string title;
    bool remember_server_checkbox = true;
    bool remember_username_checkbox = true;
};

struct Menu {
    OpenOn open_on = OpenOn::RightClick;
};

// Declared ahead of Kiosk because its field initializers call them.
std::vector<std::string> default_keyboard();
std::vector<std::string> default_keyboard_shift();

struct Kiosk {
    bool enabled = false;
    bool fullscreen = true;
    KeyboardMode keyboard_mode = KeyboardMode::Shrink;
    // Rows as parse_keyboard reads them. A Kiosk built without rows of its own gets fresh copies
    // of the defaults, even while `enabled` is false.
    std::vector<std::string> keyboard = default_keyboard();
    std::vector<std::string> keyboard_shift = default_keyboard_shift();
};

struct Packaging {
    std::optional<std::string> maintainer;
    std::optional<std::string> license;
    std::optional<std::string> homepage;
    std::optional<std::string> long_description;
    std::optional<std::string> android_package;
};

struct Config {
    App app;
    Terminal terminal;
    // This and `ssh` are independent: the type allows either, both or neither, so test each before
    // reading it.
    std::optional<Local> local;
    std::optional<Ssh> ssh;
    Login login;
    Menu menu;
    Kiosk kiosk;
    Text text;
    Packaging packaging;
};

} // namespace kelp
