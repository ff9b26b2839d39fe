#pragma once

// ".env" files: KEY=value statements loaded into the process environment.
//
// Syntax, line by line (CR LF counts as LF):
//   - blank lines and lines whose first non-blank character is "#" are skipped;
//   - a statement is [export ]NAME (= or :) VALUE, blanks allowed around NAME; NAME holds
//     ASCII letters, digits, "_" and ".";
//   - 'single quoted' values are literal and end at the first quote without a backslash
//     before it;
//   - "double quoted" values end at the first quote without a backslash before it (so "x\\"
//     is not closed) and may span lines; \n and \r become LF and CR, \$ a literal "$", and a
//     backslash before anything else is dropped (so \" and \\ give " and \);
//   - anything on the line after a closing quote is ignored;
//   - unquoted values end at the end of the line, lose a trailing comment (from the last "#"
//     that follows a blank) and are trimmed of blanks;
//   - in unquoted and double-quoted values, $NAME and ${NAME} (NAME of A-Z, 0-9, "_") take the
//     value an earlier statement of the same file gave NAME, or the empty text; the process
//     environment is not consulted. A "$" not followed by such a name stays as it is.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.hpp"

namespace folionet::platform::env {

// The statements of `text` in file order, duplicates included. Any malformed statement (a bad
// character in a name, a missing separator, an unclosed quote) fails the whole text, naming
// the line.
[[nodiscard]] Result<std::vector<std::pair<std::string, std::string>>> ParseDotEnv(
    std::string_view text);

// Sets every variable of the file at `path` in the process environment, replacing values
// already there; of two statements for one name the later wins. A file that is missing,
// unreadable or malformed changes nothing and is not reported: the file is optional, and a
// broken one must not apply half of its settings. Not safe to call while other threads read
// the environment.
void LoadDotEnv(const std::string& path);

}  // namespace folionet::platform::env
