/*
 * Gives the application tests a whole-file reader and the expected option summary.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kelp::testing_support {

// Binary mode keeps the bytes exact, which PNG data needs. A file that cannot be opened yields an
// empty string, not an error.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline constexpr std::string_view usage_text =
    "options:\n"
    "  --kiosk              kiosk mode: fullscreen, status bar, on screen keyboard\n"
    "  --meta               print what the package gets called and described as\n"
    "  --write-icon FILE    write the baked in icon png to FILE (fails if there is none)\n"
    "  --print-config       print the baked in config\n"
    "  --version\n"
    "  --help";

} // namespace kelp::testing_support
