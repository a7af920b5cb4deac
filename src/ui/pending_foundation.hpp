#pragma once
// Stand-ins for value parsers and the window-size writer that the
// configuration layer provides; replaced by its own once it lands.

#include "term/view/palette.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelp::pending {

Rgba parse_color(std::string_view text);
std::string fill_template(std::string_view templ, const std::vector<std::pair<std::string, std::string>>& pairs);

} // namespace kelp::pending
