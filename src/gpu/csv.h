// A small CSV reader for the output of the GPU query.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace gpu {

using CsvRecord = std::vector<std::string>;

// Reads comma-separated records:
//  - fields are taken exactly as they stand (blanks after a comma are kept);
//  - a field that starts with '"' is quoted: '""' inside is one quote, and it
//    may hold commas and line breaks; a quote anywhere in an unquoted field,
//    or a stray quote after a quoted field, is an error;
//  - "\r\n" reads as "\n"; empty lines are skipped;
//  - every record must have as many fields as the first one.
// Errors name the line:
//   record on line 2: wrong number of fields
//   parse error on line 1, column 4: bare " in non-quoted-field
//   parse error on line 3, column 7: extraneous or missing " in quoted-field
// Pure and thread-safe.
base::Result<std::vector<CsvRecord>> readCsv(std::string_view text);

}  // namespace gpu
