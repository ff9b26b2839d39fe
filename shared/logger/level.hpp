#pragma once

// Record levels: a signed integer with four named values. Levels between the named ones are
// legal and sort by their number; a sink passes a record whose level is at least its own.

#include <optional>
#include <string>
#include <string_view>

namespace folionet::shared::logger {

enum class Level : int {
  kDebug = -4,
  kInfo = 0,
  kWarn = 4,
  kError = 8,
};

// Reads "DEBUG", "INFO", "WARN" or "ERROR" in any case, optionally followed by a signed
// decimal offset added to the named value ("WARN+2" is 6, "error-1" is 7). Anything else
// (an unknown name, an offset without its sign, trailing text, a result outside int) gives
// nullopt.
[[nodiscard]] std::optional<Level> ParseLevel(std::string_view text);

// The name of a named level ("WARN"); any other level as the named level below it and the
// signed difference ("WARN+3" for 7). Below DEBUG the base is DEBUG ("DEBUG-1" for -5).
[[nodiscard]] std::string LevelText(Level level);

}  // namespace folionet::shared::logger
