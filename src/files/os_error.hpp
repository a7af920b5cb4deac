#pragma once
// The system's own description of a failed call, as users are shown it.

#include <string>
#include <system_error>

namespace kelp {

// "No space left on device" for ENOSPC, and so on.
inline std::string os_error(int code) { return std::generic_category().message(code); }

} // namespace kelp
