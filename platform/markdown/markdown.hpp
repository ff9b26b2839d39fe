#pragma once

// Markdown to HTML: CommonMark with the GitHub extensions (tables, strikethrough, autolinks,
// task lists) over cmark-gfm. The writer is trusted: raw HTML in the source stays as written.
// Fenced code keeps its language as `class="language-…"`, and every heading gets an `id` made
// from its text (Slug), unique within the document, so that sections can be linked. Each call
// stands alone, so any thread may call it; the work grows with the source's length (0.1 to
// 0.2 s of CPU a megabyte, optimised), so servers run it off their serving threads.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace folionet::platform::markdown {

// The HTML of `source`. Bytes that are no UTF-8 come out as U+FFFD, NUL as well. Heading ids
// avoid those in `taken` (the ids of the page the HTML goes into).
[[nodiscard]] std::string ToHTML(std::string_view source,
                                 std::span<const std::string_view> taken = {});

// An address segment made from a text: lower case, Cyrillic letters transliterated
// ("Как работают индексы" is "kak-rabotayut-indeksy"), one "-" for every run of anything else
// but apostrophes (dropped), nothing outside a-z, 0-9 and "-", none at either end, at most
// `limit` bytes (cut at a "-" where there is one). Empty when the text has no letter or digit
// it knows.
[[nodiscard]] std::string Slug(std::string_view text, std::size_t limit = 255);

}  // namespace folionet::platform::markdown
