// Quoting of words in the command line's messages. Pure, thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cli {

// The text in double quotes with backslash escapes: \" \\ \a \b \f \n \r \t
// \v, \xNN for other control bytes and for bytes that are not UTF-8,
// \uNNNN for invisible characters (C1 controls, spaces other than the plain
// one, format marks such as U+200B, private use); other characters stay as
// they are.
//   quoteEscapingInvisible("regster") == "\"regster\""
std::string quoteEscapingInvisible(std::string_view text);

// One letter in single quotes, escaped the same way ('x', '\'', '\x01').
// A byte of 0x80 or more is taken as the character of that number.
std::string quoteLetter(unsigned char letter);

// The words as a list in square brackets, separated by spaces, each in back
// quotes when that is possible (no back quote, no control character other
// than tab, valid UTF-8), else as quoteEscapingInvisible() writes it:
//   quoteWords({"a", "b`c"}) == "[`a` \"b`c\"]"
std::string quoteWords(const std::vector<std::string>& words);

}  // namespace cli
