#pragma once
// The start-up of the program: the command line, the first window size and
// the window options, and the whole of main over the baked data.

#include "app/runner.hpp"
#include "config/window_size.hpp"
#include "schema/config.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelp {

struct BakedData {
    std::string_view config;
    std::string_view meta;
    std::span<const std::uint8_t> icon;
    std::string_view version;
    std::string_view usage;
};

// What the arguments decided: open the window (in kiosk mode or not), or
// end with a status after printing.
struct CommandLine {
    bool open_window = false;
    bool kiosk = false;
    int status = 0;
    std::string out;
    std::string err;
};

// `args` without the program's own path. Writes the icon for --write-icon.
CommandLine take_arguments(std::span<const std::string_view> args, const Config& config, const BakedData& baked);

// From window.toml in `dir` when allowed and usable, else from the terminal
// settings.
WindowSize initial_window_size(const Config& config, bool kiosk, const std::optional<std::filesystem::path>& dir);

WindowOptions window_options(const Config& config, bool kiosk, WindowSize size, std::span<const std::uint8_t> icon);

// The whole program; returns the exit status.
int run_program(std::span<const std::string_view> args, const BakedData& baked);

} // namespace kelp
