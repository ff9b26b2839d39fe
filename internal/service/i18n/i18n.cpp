/*
 * Turns language rows and JSON tables into one read-only state and answers lookups from it. Init
 * fills a State under a mutex and then publishes its address with a release store; each lookup
 * loads that address with acquire order, so it sees either null or a fully built state. Null means
 * there is no state yet, and the lookups then answer with an empty, zero or false value.
 */
#include "internal/service/i18n/i18n.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "internal/service/i18n/tables.hpp"
#include "platform/base/context.hpp"
#include "platform/base/strings.hpp"
#include "shared/logger/logger.hpp"

namespace folionet::internal::service::i18n {
namespace {

namespace logger = shared::logger;
using platform::Context;

using Table = std::map<std::string, std::string, std::less<>>;

// Both maps use the lower-cased code as key, but a code may have a language row and no table.
// std::less<> lets lookups search by string_view without building a string.
struct State {
  std::map<Language, Table, std::less<>> translations;
  std::map<Language, model::Language, std::less<>> languages;
  Language defaultLanguage;
};

// Init publishes the finished state once; readers only ever load the pointer.
struct Holder {
  std::mutex initMutex;
  bool initDone = false;
  // Owns what `current` points to. Readers hold no share in it, so it must outlive any lookup in
  // progress.
  std::unique_ptr<const State> owned;
  std::atomic<const State*> current{nullptr};
};

Holder& GetHolder() {
  static Holder holder;
  return holder;
}

const State* Current() { return GetHolder().current.load(std::memory_order_acquire); }

void LogNotInitialized() { logger::Error(Context::Background(), "i18n not initialized"); }

// A flat JSON object of key to text, or the parser's message.
std::optional<Table> ParseTable(std::string_view json, std::string& why) {
  try {
    const nlohmann::json doc = nlohmann::json::parse(json);
    if (!doc.is_object()) {
      why = "translation table is not a JSON object";
      return std::nullopt;
    }
    Table table;
    // A value that is not a string makes get throw, so {"read": 1} rejects the whole table, not
    // just that key.
    for (const auto& [key, value] : doc.items()) table.emplace(key, value.get<std::string>());
    return table;
  } catch (const nlohmann::json::exception& e) {
    why = e.what();
    return std::nullopt;
  }
}

}  // namespace

Tables BuiltInTables() { return Tables{RussianTable(), EnglishTable()}; }

platform::Result<void> Init(std::span<const model::Language> rows, const Tables& tables) {
  Holder& holder = GetHolder();
  std::lock_guard lock(holder.initMutex);
  if (holder.initDone) return {};
  // Set before the work and not cleared on failure: after a bad table, a second Init returns
  // success without looking at its rows.
  holder.initDone = true;

  auto state = std::make_unique<State>();
  std::optional<platform::Error> failure;
  for (const model::Language& row : rows) {
    Language code = platform::ToLower(row.URL);
    // A later row of the same code replaces the row but not this choice: "ru" marked default, then
    // "ru" unmarked, still leaves "ru" the default.
    if (row.IsDefault) state->defaultLanguage = code;
    state->languages.insert_or_assign(code, row);

    const std::string_view* json = code == "ru"   ? &tables.russian
                                   : code == "en" ? &tables.english
                                                  : nullptr;
    if (json == nullptr) continue;
    std::string why;
    if (auto table = ParseTable(*json, why)) {
      state->translations.insert_or_assign(std::move(code), std::move(*table));
    } else {
      logger::Warn(Context::Background(), why);
      if (!failure) failure = platform::Error(why);
    }
  }

  holder.owned = std::move(state);
  holder.current.store(holder.owned.get(), std::memory_order_release);
  if (failure) return platform::Fail(std::move(*failure));
  return {};
}

std::string Translate(std::string_view lang, std::string_view key,
                      std::span<const std::string> args) {
  const State* state = Current();
  if (state == nullptr) {
    LogNotInitialized();
    return {};
  }
  const auto table = state->translations.find(lang);
  if (table == state->translations.end()) {
    logger::Warnf(Context::Background(), "i18n: language {} not initialized", lang);
    return {};
  }
  const auto entry = table->second.find(key);
  // A key whose text is empty counts as missing, so a blank translation shows up in the log.
  if (entry == table->second.end() || entry->second.empty()) {
    logger::Warnf(Context::Background(), "i18n: language {} translation {} is not found", lang,
                  key);
    return {};
  }
  const std::string& text = entry->second;
  if (args.empty()) return text;

  std::string out;
  out.reserve(text.size());
  std::size_t next = 0;
  std::size_t from = 0;
  // The search goes on in `text`, not in `out`, so a "%s" inside an argument is not filled. For "a
  // %s b %s" with the one argument "X", `at` is 2, `out` becomes "a X", `from` becomes 4 and the
  // loop stops; the tail " b %s" is appended below.
  for (std::size_t at = text.find("%s"); at != std::string::npos && next < args.size();
       at = text.find("%s", from)) {
    out.append(text, from, at - from).append(args[next++]);
    from = at + 2;
  }
  out.append(text, from);
  return out;
}

Language DefaultLanguage() {
  const State* state = Current();
  if (state == nullptr) {
    LogNotInitialized();
    return {};
  }
  return state->defaultLanguage;
}

Language LanguageFromParam(std::string_view lang) {
  if (!lang.empty()) return Language(lang);
  return DefaultLanguage();
}

bool IsLanguage(std::string_view code) {
  const State* state = Current();
  return state != nullptr && state->languages.contains(code);
}

model::LanguageID LanguageID(std::string_view lang) {
  const State* state = Current();
  if (state == nullptr) {
    LogNotInitialized();
    return 0;
  }
  const auto row = state->languages.find(lang);
  if (row == state->languages.end()) {
    logger::Errorf(Context::Background(), "i18n: language ID for {} language is not found", lang);
    return 0;
  }
  return row->second.ID;
}

Language LanguageFromID(model::LanguageID id) {
  const State* state = Current();
  if (state == nullptr) {
    LogNotInitialized();
    // DefaultLanguage checks the pointer again and logs its own record.
    return DefaultLanguage();
  }
  for (const auto& [code, row] : state->languages) {
    if (row.ID == id) return code;
  }
  return state->defaultLanguage;
}

void ResetForTesting() {
  Holder& holder = GetHolder();
  std::lock_guard lock(holder.initMutex);
  holder.initDone = false;
  // The pointer is withdrawn before the state is freed. No lookup may be running meanwhile, since
  // readers use the raw pointer without the mutex.
  holder.current.store(nullptr, std::memory_order_release);
  holder.owned.reset();
}

}  // namespace folionet::internal::service::i18n
