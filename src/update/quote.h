// Quoting of error texts inside other error texts.
#pragma once

#include <string>
#include <string_view>

namespace update {

// `text` in double quotes with backslash escapes, the way the system's %q
// prints a text: \" and \\, \a \b \f \n \r \t \v, \xNN for bytes that are not
// valid UTF-8 and for other ASCII control bytes, \u00NN for the C1 controls;
// other characters, invisible ones such as U+00A0 or U+200B included, stay as
// they are. Pure and thread-safe.
std::string quoteEscapingControls(std::string_view text);

}  // namespace update
