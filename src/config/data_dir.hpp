#pragma once
// Where the per-application state lives.

#include <filesystem>
#include <optional>
#include <string_view>

namespace kelp {

// HOME when set and not empty, else the password database's entry.
std::optional<std::filesystem::path> home_dir();
// XDG_CONFIG_HOME when it is an absolute path, else <home>/.config.
std::optional<std::filesystem::path> config_dir();
// <config_dir>/<app_id>; not created until something is written there.
std::optional<std::filesystem::path> data_dir(std::string_view app_id);

} // namespace kelp
