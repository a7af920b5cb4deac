/*
 * Turns the arguments and the baked data into either printed text with an exit status or a running
 * window. run_program reads the config first, because the help and version texts need the
 * application's name from it, and then lets take_arguments decide. When a window is wanted it
 * works out the size and options, starts the async runtime, and hands its executor and a shared
 * font holder to the window loop. The runtime is torn down once that loop has returned.
 */
#include "app/startup.hpp"

#include "app/app_creator.hpp"
#include "app/png_icon.hpp"
#include "app/runtime.hpp"
#include "config/data_dir.hpp"
#include "config/read_config.hpp"
#include "files/write_all.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace kelp {
namespace {

constexpr std::uint16_t default_cols = 120;
constexpr std::uint16_t default_rows = 35;
// Cell size relative to the font size, and the margin around the grid.
constexpr float cell_width_per_point = 0.61f;
constexpr float row_height_per_point = 1.29f;
constexpr float window_margin = 20.0f;

constexpr std::string_view no_icon_message = "no icon baked in (or no FILE given)\n";

std::error_code write_whole_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    // O_TRUNC empties an existing file before the first byte is written, so a failed write leaves
    // it empty or short.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return {errno, std::system_category()};
    std::error_code error =
        write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // close can report a late write error; it counts when the write itself succeeded, so the first
    // error is the one returned.
    if (::close(fd) != 0 && !error) error = {errno, std::system_category()};
    return error;
}

CommandLine finish(int status, std::string out, std::string err) {
    return CommandLine{.open_window = false, .kiosk = false, .status = status, .out = std::move(out),
                       .err = std::move(err)};
}

void write_all(std::FILE* stream, std::string_view text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

} // namespace

CommandLine take_arguments(std::span<const std::string_view> args, const Config& config, const BakedData& baked) {
    // The argument can turn kiosk mode on but not off: a config that enables it wins without
    // --kiosk.
    bool kiosk = config.kiosk.enabled;
    // The first argument other than --kiosk ends the loop, so "--help --bogus" prints the help
    // with status 0, while "--bogus --help" ends with status 2.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--kiosk") {
            kiosk = true;
        } else if (arg == "-h" || arg == "--help") {
            return finish(0, config.app.name + "\n\n" + std::string(baked.usage) + "\n", "");
        } else if (arg == "--meta") {
            return finish(0, std::string(baked.meta), "");
        } else if (arg == "--print-config") {
            return finish(0, std::string(baked.config), "");
        } else if (arg == "--version") {
            std::string line = config.app.name;
            if (config.app.version) line += " " + *config.app.version;
            return finish(0, line + " (kelpdrift " + std::string(baked.version) + ")\n", "");
        } else if (arg == "--write-icon") {
            // Checked before the file is opened, so args[i + 1] exists and an empty icon does not
            // truncate the named file.
            if (i + 1 >= args.size() || baked.icon.empty()) return finish(1, "", std::string(no_icon_message));
            const std::string file(args[i + 1]);
            if (auto error = write_whole_file(file, baked.icon)) {
                return finish(1, "", file + ": " + error.message() + "\n");
            }
            return finish(0, "", "");
        } else {
            return finish(2, "", "unknown option " + std::string(arg) + "\n\n" + std::string(baked.usage) + "\n");
        }
    }
    return CommandLine{.open_window = true, .kiosk = kiosk, .status = 0, .out = {}, .err = {}};
}

WindowSize initial_window_size(const Config& config, bool kiosk, const std::optional<std::filesystem::path>& dir) {
    const Terminal& terminal = config.terminal;
    // A fixed cols or rows in the config overrides the saved size, even when just one of them is
    // set.
    if (!kiosk && !terminal.cols && !terminal.rows) {
        if (auto saved = load_window_size(dir)) {
            // Rejects NaN, infinities and anything below 1; if either side fails, the saved pair
            // is dropped as a whole.
            auto usable = [](float v) { return std::isfinite(v) && v >= 1.0f; };
            if (usable(saved->width) && usable(saved->height)) return *saved;
        }
    }
    const float cols = terminal.cols.value_or(default_cols);
    const float rows = terminal.rows.value_or(default_rows);
    // With font size 10 and neither cols nor rows set: 120 * 10 * 0.61 + 20 = 752 wide and 35 * 10
    // * 1.29 + 20 = 471.5 high.
    return WindowSize{
        .width = cols * terminal.font_size * cell_width_per_point + window_margin,
        .height = rows * terminal.font_size * row_height_per_point + window_margin,
    };
}

WindowOptions window_options(const Config& config, bool kiosk, WindowSize size, std::span<const std::uint8_t> icon) {
    WindowOptions options;
    options.title = config.app.name;
    options.app_id = config.app.id;
    options.width = size.width;
    options.height = size.height;
    options.min_width = 300;
    options.min_height = 200;
    options.fullscreen = kiosk && config.kiosk.fullscreen;
    options.icon = decode_png_icon(icon);
    return options;
}

// Ends with 101 when the baked config or the runtime fails, 1 when the window fails, and otherwise
// with the status take_arguments chose or 0.
int run_program(std::span<const std::string_view> args, const BakedData& baked) {
    auto config = read_config(baked.config);
    if (!config) {
        write_all(stderr, "baked config broken, clean and rebuild: " + config.error().describe() + "\n");
        return 101;
    }
    const CommandLine command = take_arguments(args, *config, baked);
    if (!command.open_window) {
        write_all(stdout, command.out);
        write_all(stderr, command.err);
        return command.status;
    }
    const WindowSize size = initial_window_size(*config, command.kiosk, data_dir(config->app.id));
    const WindowOptions options = window_options(*config, command.kiosk, size, baked.icon);

    auto runtime = AsyncRuntime::start();
    if (!runtime) {
        write_all(stderr, "cant start the async runtime: " + runtime.error().message() + "\n");
        return 101;
    }
    // Starts empty and is shared by the font builder and the app creator, so both refer to the
    // same optional.
    auto fonts = std::make_shared<std::optional<Fonts>>();
    FontBuilder build_fonts = font_builder(*config, command.kiosk, fonts);
    // The config may be moved from here on, so the size, the options and the font builder are made
    // above this call.
    auto result = run_window(options, app_creator(std::move(*config), (*runtime)->executor(), command.kiosk, fonts),
                             build_fonts);
    // This resets the unique_ptr inside the expected, which joins the workers before the result is
    // reported.
    runtime->reset();
    if (!result) {
        write_all(stderr, "Error: " + result.error() + "\n");
        return 1;
    }
    return 0;
}

} // namespace kelp
