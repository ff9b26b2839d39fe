#pragma once

// The process's languages and display texts. Init builds the one state from the language rows,
// once; afterwards every call only reads it, from any thread, without locks. Nothing here
// fails: unknown codes, keys and ids are logged (through shared/logger) and answered with the
// empty text, 0 or the default language, and so are calls made before Init.

#include <concepts>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "internal/model/model.hpp"
#include "platform/base/error.hpp"

namespace folionet::internal::service::i18n {

// A language code: the lower-cased URL of a language row, such as "ru" or "en".
using Language = std::string;

// The path parameter that carries a request's language.
inline constexpr std::string_view kLangParam = "lang";

// The JSON texts of the translation tables: "ru" gets `russian`, "en" gets `english`.
struct Tables {
  std::string_view russian;
  std::string_view english;
};

// The tables built into the program.
[[nodiscard]] Tables BuiltInTables();

// Builds the state from `rows`, in their order: codes are the lower-cased URLs, the last row
// marked default gives the default language (none marked: the empty code), a later row with
// the same code replaces an earlier one, and only "ru" and "en" get a table. A table that does
// not parse is logged at warning level and left out; the state is installed all the same and
// the first such failure comes back. Only the first call does anything: later and concurrent
// calls wait until the state is installed and return success.
[[nodiscard]] platform::Result<void> Init(std::span<const model::Language> rows,
                                          const Tables& tables = BuiltInTables());

// The text for `key` in `lang` with each "%s", in order, replaced by the next of `args`. A
// "%s" left without an argument stays as it is; arguments beyond the last "%s" are ignored.
// A missing table, key or text gives "" and a warning.
[[nodiscard]] std::string Translate(std::string_view lang, std::string_view key,
                                    std::span<const std::string> args);

// T(lang, "article_page_title", title): Translate with each argument in its text form.
template <class... Args>
[[nodiscard]] std::string T(std::string_view lang, std::string_view key, const Args&... args) {
  const std::string texts[] = {std::string(), fmt::to_string(args)...};
  return Translate(lang, key, std::span<const std::string>(texts).subspan(1));
}

// The default language; "" when no row is marked default.
[[nodiscard]] Language DefaultLanguage();

// The language named by a request's "lang" path parameter: the parameter as it is (no case
// change, no check against the known languages) when not empty, else the default language.
[[nodiscard]] Language LanguageFromParam(std::string_view lang);

// Anything that reads path parameters by name, such as the HTTP layer's Ctx.
template <class Request>
concept PathParams = requires(const Request& r) {
  { r.Params(kLangParam) } -> std::convertible_to<std::string_view>;
};

// The language of the request being served.
template <PathParams Request>
[[nodiscard]] Language LanguageFromContext(const Request& req) {
  return LanguageFromParam(req.Params(kLangParam));
}

// Without a request: the default language.
[[nodiscard]] inline Language LanguageFromContext() { return DefaultLanguage(); }

// Whether a language row gave the code `code`; false, without a log record, before Init.
[[nodiscard]] bool IsLanguage(std::string_view code);

// The row id of `lang`, or 0 (logged) when no row has that code.
[[nodiscard]] model::LanguageID LanguageID(std::string_view lang);

// The code of the row with `id`, or the default language when no row has it.
[[nodiscard]] Language LanguageFromID(model::LanguageID id);

// For tests only: forgets the state and re-arms Init. Never call it in the program.
void ResetForTesting();

}  // namespace folionet::internal::service::i18n
