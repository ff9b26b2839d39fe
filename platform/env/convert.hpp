#pragma once

// Typed conversion of environment texts. Each parser takes the whole text and accepts nothing
// around the value (no blanks, no trailing characters). Failures carry a short reason only
// ("invalid syntax", "value out of range", ...); the caller names the variable and the text.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "platform/base/error.hpp"

namespace folionet::platform::env {

// An unsigned 16-bit integer: decimal, or with a base prefix "0x"/"0X" (hexadecimal),
// "0o"/"0O" (octal), "0b"/"0B" (binary); a plain leading "0" also means octal. Single
// underscores may stand between digits and right after a base prefix ("1_000", "0x_1F").
// No sign. Fails with "invalid syntax" or, for a well-formed number above 65535,
// "value out of range".
[[nodiscard]] Result<std::uint16_t> ParseUint16(std::string_view text);
// The same syntax, up to 2^64 - 1.
[[nodiscard]] Result<std::uint64_t> ParseUint64(std::string_view text);

// Exactly "1", "t", "T", "TRUE", "true", "True" or "0", "f", "F", "FALSE", "false", "False".
[[nodiscard]] Result<bool> ParseBool(std::string_view text);

// A signed sequence of decimal numbers, each with an optional fraction and a unit ("ns",
// "us", "µs" (U+00B5 or U+03BC), "ms", "s", "m", "h"), as in "1h30m", "0.5h", "-1m"; a lone
// "0" (optionally signed) needs no unit. Fractions below one nanosecond are truncated.
// Fails with "invalid syntax", "missing unit in duration", "unknown unit ... in duration" or,
// beyond the range of int64 nanoseconds, "value out of range".
[[nodiscard]] Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace folionet::platform::env
