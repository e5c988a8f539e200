// Quoting of error texts inside other error texts.
#pragma once

#include <string>
#include <string_view>

namespace update {

// `text` in double quotes with backslash escapes, the way the system's %q
// prints a text: \" and \\, \a \b \f \n \r \t \v, \xNN for bytes that are not
// valid UTF-8 and for other ASCII control bytes, \u00NN for the C1 controls;
// other characters stay as they are. Pure and thread-safe.
std::string quoteText(std::string_view text);

}  // namespace update
