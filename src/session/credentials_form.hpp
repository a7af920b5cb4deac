#pragma once
// The line form of the credentials file, checked before the file is handed
// to the TOML reader.

#include <string_view>

namespace kelp {

// Whether the document holds nothing but lines of one key (bare or quoted,
// no dots), "=" and a string, besides blanks, comments and empty lines.
// Every file the program writes is of this form. A document of any other
// form gives the store no entries anyway (a dotted key or a header makes a
// table, other values are not strings) or does not parse; refused here, it
// never costs the TOML reader the time that headers, dotted keys and
// nesting can cost it, in the one state file that grows with every login.
// The check does not judge the strings' contents (escapes, UTF-8): the
// reader does.
bool in_credentials_form(std::string_view document);

} // namespace kelp
