#pragma once
// The data fixed into each executable when it is built. Every executable
// links its own generated definitions, so a test program can carry another
// configuration than the application.

#include <cstdint>
#include <span>
#include <string_view>

namespace kelp {

extern const std::string_view BAKED_CONFIG;         // the configuration document
extern const std::string_view BAKED_META;           // twelve KEY=value lines
extern const std::span<const std::uint8_t> BAKED_ICON; // a PNG, or empty
extern const std::string_view PROGRAM_VERSION;
extern const std::string_view USAGE;

} // namespace kelp
