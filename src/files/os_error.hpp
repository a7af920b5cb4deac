#pragma once
// A failed call's errno, as the program hands it on and as users are shown it.

#include <string>
#include <system_error>

namespace kelp {

// The error_code of an errno value, for callers that pass the error on.
inline std::error_code errno_code(int code) { return {code, std::generic_category()}; }

// "No space left on device" for ENOSPC, and so on.
inline std::string os_error(int code) { return std::generic_category().message(code); }

} // namespace kelp
