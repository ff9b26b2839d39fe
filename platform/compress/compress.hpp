#pragma once

// Whole-buffer brotli and gzip, for bodies compressed once and sent many times. Each call
// stands alone (no state kept between calls), so any thread may call them.

#include <optional>
#include <string>
#include <string_view>

namespace folionet::platform::compress {

// `in` as a brotli stream of `quality` 0..11 (text mode); nullopt when the encoder fails.
[[nodiscard]] std::optional<std::string> Brotli(std::string_view in, int quality);
// `in` as a gzip member of `level` 1..9, with no name and no time in its header, so the same
// input always gives the same bytes; nullopt when the encoder fails.
[[nodiscard]] std::optional<std::string> Gzip(std::string_view in, int level);

// The bytes a brotli stream or a gzip member decodes to; nullopt for a damaged one or one that
// decodes to more than `limit` bytes.
[[nodiscard]] std::optional<std::string> Unbrotli(std::string_view in, std::size_t limit);
[[nodiscard]] std::optional<std::string> Gunzip(std::string_view in, std::size_t limit);

}  // namespace folionet::platform::compress
