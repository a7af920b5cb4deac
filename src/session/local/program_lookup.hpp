#pragma once
// Finds the file a [local] program text names, the way the local session
// starts it: beside the running executable, then as a path, then on PATH.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelp {

// Where a lookup searches. Taken from the running process by
// `current_lookup_places`; tests build their own.
struct LookupPlaces {
    std::optional<std::filesystem::path> executable; // none when it cannot be had
    std::optional<std::string> path_var;             // PATH; none when unset
};

LookupPlaces current_lookup_places();

// The file to run, or none when the program is not found. The result may be
// relative (a relative program text or PATH entry).
std::optional<std::filesystem::path> find_program(std::string_view program, const LookupPlaces& places);

// The number of components of a path text: a leading "/" and a leading "."
// count, empty and inner "." components do not.
std::size_t path_component_count(std::string_view text);

// Component-by-component equality, blind to repeated slashes, inner "."
// components and a trailing slash.
bool same_path_components(std::string_view a, std::string_view b);

} // namespace kelp
