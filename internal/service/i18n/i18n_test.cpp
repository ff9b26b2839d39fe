/*
 * Checks how the language rows and translation tables become one process-wide state, and what the
 * lookups answer and log before, during and after that. The fixture clears the state around each
 * test, since Init takes effect just once; tests that go through several sets of rows must clear
 * it again themselves. Log output goes to standard output, where a helper captures it and turns it
 * into records that are compared with the expected ones. The last test needs no state and compares
 * the two built-in tables directly.
 */
#include "internal/service/i18n/i18n.hpp"

#include <latch>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/service/i18n/tables.hpp"
#include "shared/logger/logger.hpp"
#include "tests/support/log_records.hpp"

namespace folionet::internal::service::i18n {
namespace {

namespace logger = shared::logger;
using Rows = std::vector<model::Language>;

// The two log fields the tests compare; others, such as the time, would differ from run to run.
struct Record {
  std::string level;
  std::string msg;
  bool operator==(const Record&) const = default;
};

// Found by GoogleTest through the type's namespace, so a failed comparison prints "WARN text"
// instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << r.level << " " << r.msg;
}

// The first code is in upper case on purpose, to show that Init lower-cases it. The fields are the
// id, the URL, the name and the default mark.
const Rows kRuEn = {{1, "RU", "Русский", true}, {2, "en", "English", false}};

// Every test starts with neither state and logs every level to standard output.
class I18nTest : public ::testing::Test {
 protected:
  // Without this reset, Init in a later test would return success and keep the languages of an
  // earlier one.
  void SetUp() override {
    ResetForTesting();
    logger::ResetForTesting();
    ASSERT_TRUE(logger::Init(logger::NewConfig(
        {logger::WithStdoutLogEnabled(true), logger::WithStdoutLogLevel("debug")})));
  }
  void TearDown() override {
    ResetForTesting();
    logger::ResetForTesting();
  }

  // Runs `body` and returns the records it logged.
  template <class F>
  static std::vector<Record> Logged(F body) {
    ::testing::internal::CaptureStdout();
    // GoogleTest allows one capture of standard output at a time, so body must not call Logged
    // itself.
    body();
    std::vector<Record> records;
    for (const auto& j : tests::support::LogRecords(::testing::internal::GetCapturedStdout())) {
      // A missing field becomes an empty string rather than an exception, and then shows up as a
      // plain mismatch.
      records.push_back({j.value("level", ""), j.value("msg", "")});
    }
    return records;
  }
};

TEST_F(I18nTest, CodesAreLowerCasedRowsAndIdsMapBothWays) {
  ASSERT_TRUE(Init(kRuEn));
  EXPECT_EQ(DefaultLanguage(), "ru");
  EXPECT_EQ(LanguageID("ru"), 1);
  EXPECT_EQ(LanguageID("en"), 2);
  EXPECT_EQ(LanguageFromID(1), "ru");
  EXPECT_EQ(LanguageFromID(2), "en");
  EXPECT_EQ(T("ru", "read"), "Читать дальше");
  EXPECT_EQ(T("en", "read"), "Read more");

  // Three lookups but two records: the unknown id is answered without a log entry, the unknown
  // codes are not.
  std::vector<Record> logged = Logged([] {
    EXPECT_EQ(LanguageFromID(9), "ru");  // unknown ids quietly give the default
    EXPECT_EQ(LanguageID("xx"), 0);
    EXPECT_EQ(LanguageID("RU"), 0);  // codes are kept lower-cased; lookups do not fold case
  });
  EXPECT_EQ(logged, (std::vector<Record>{
                        {"ERROR", "i18n: language ID for xx language is not found"},
                        {"ERROR", "i18n: language ID for RU language is not found"},
                    }));
}

TEST_F(I18nTest, ALanguageOtherThanRuAndEnHasARowButNoTable) {
  Rows rows = kRuEn;
  rows.push_back({7, "de", "Deutsch", false});
  ASSERT_TRUE(Init(rows));
  EXPECT_EQ(LanguageID("de"), 7);
  EXPECT_EQ(LanguageFromID(7), "de");
  // The language has a row, so its id is found above; the missing table is a separate matter and
  // gives a warning, not an error.
  std::vector<Record> logged = Logged([] { EXPECT_EQ(T("de", "read"), ""); });
  EXPECT_EQ(logged, (std::vector<Record>{{"WARN", "i18n: language de not initialized"}}));
}

TEST_F(I18nTest, TheLastRowMarkedDefaultWinsAndNoneLeavesItEmpty) {
  // In the second case the later row replaces the first and is not marked, yet "ru" stays the
  // default: the mark of a replaced row still counts.
  const struct {
    const char* name;
    Rows rows;
    Language want;
  } cases[] = {
      {"two defaults", {{1, "ru", "", true}, {2, "en", "", true}}, "en"},
      {"a later row of the same code", {{1, "ru", "", true}, {3, "ru", "", false}}, "ru"},
      {"no default", {{1, "ru", "", false}, {2, "en", "", false}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp cleared the state for the first round alone; without this, the later cases would see
    // the languages of the first.
    ResetForTesting();
    ASSERT_TRUE(Init(c.rows));
    EXPECT_EQ(DefaultLanguage(), c.want);
  }
  // The last case, with no default: a request without "lang" gets the empty language, for
  // which there is no table.
  EXPECT_EQ(LanguageFromID(9), "");
  std::vector<Record> logged = Logged([] { EXPECT_EQ(T(LanguageFromParam(""), "read"), ""); });
  // The two blanks in the message surround the empty language code.
  EXPECT_EQ(logged, (std::vector<Record>{{"WARN", "i18n: language  not initialized"}}));
}

TEST_F(I18nTest, ALaterRowOfTheSameCodeReplacesTheEarlierOne) {
  // "RU" is lower-cased to "ru" and so collides with the first row; the id of the later row, 3, is
  // the one that remains.
  ASSERT_TRUE(Init(Rows{{1, "ru", "", true}, {3, "RU", "", false}}));
  EXPECT_EQ(LanguageID("ru"), 3);
  EXPECT_EQ(LanguageFromID(1), "ru");  // no row has id 1 now: the default
}

TEST_F(I18nTest, TranslationsFillEachPlaceholderInOrder) {
  ASSERT_TRUE(Init(kRuEn));
  EXPECT_EQ(T("ru", "article_page_title", "Заголовок"), "Статья<br>Заголовок");
  // With no argument the placeholder stays visible in the text.
  EXPECT_EQ(T("ru", "article_page_title"), "Статья<br>%s");
  // Arguments need not be strings: the number 42 is turned into text first.
  EXPECT_EQ(T("en", "tag_page_desc", 42), "articles with tag 42");
  EXPECT_EQ(T("en", "tag_page_desc", "a", "b"), "articles with tag a");
  EXPECT_EQ(T("en", "read", "unused"), "Read more");
  // An inserted text is not searched for placeholders again, so an argument that is itself "%s"
  // comes out literally.
  EXPECT_EQ(T("ru", "admin_err_tag_duplicate", "%s"), "Тег с URL %s уже существует");

  std::vector<Record> logged = Logged([] {
    // The language has a table here, so the warning names the missing key as well. The argument
    // passed with the second key changes nothing.
    EXPECT_EQ(T("en", "admin_title"), "");
    EXPECT_EQ(T("ru", "no_such_key", "x"), "");
  });
  EXPECT_EQ(logged, (std::vector<Record>{
                        {"WARN", "i18n: language en translation admin_title is not found"},
                        {"WARN", "i18n: language ru translation no_such_key is not found"},
                    }));
}

TEST_F(I18nTest, CallsBeforeInitLogAndAnswerEmpty) {
  std::vector<Record> logged = Logged([] {
    EXPECT_EQ(T("ru", "read"), "");
    EXPECT_EQ(DefaultLanguage(), "");
    EXPECT_EQ(LanguageID("ru"), 0);
    EXPECT_EQ(LanguageFromID(1), "");  // logs once itself and once through DefaultLanguage
  });
  // Five records from four calls: one each for T, DefaultLanguage and LanguageID, and two for
  // LanguageFromID.
  EXPECT_EQ(logged, std::vector<Record>(5, Record{"ERROR", "i18n not initialized"}));
}

TEST_F(I18nTest, OnlyTheFirstInitHasAnEffect) {
  ASSERT_TRUE(Init(kRuEn));
  // The second call reports success although its rows are ignored, so the result does not tell a
  // caller whose rows are in use.
  EXPECT_TRUE(Init(Rows{{5, "de", "", true}}));
  EXPECT_EQ(DefaultLanguage(), "ru");
  EXPECT_EQ(LanguageID("de"), 0);
}

TEST_F(I18nTest, ConcurrentInitsAllReturnAfterOneStateIsInstalled) {
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  // Sized before the threads start, so each thread writes an element of its own and needs no lock.
  std::vector<Language> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      // Each thread brings a single default row with a different code, "l0" to "l7", so the
      // default language reveals whose rows were installed.
      const Rows rows = {
          {static_cast<model::LanguageID>(i + 1), "l" + std::to_string(i), "", true}};
      // Holds the threads until all eight have arrived, which makes their Init calls overlap as
      // far as possible.
      start.arrive_and_wait();
      EXPECT_TRUE(Init(rows));
      seen[i] = DefaultLanguage();
    });
  }
  // All writes to seen are finished after the joins; reading it earlier would be a data race.
  for (auto& t : threads) t.join();
  // An empty code would mean that some Init returned before the state was there. Which thread wins
  // is left open; the loop below just asks that they agree.
  ASSERT_FALSE(seen[0].empty());
  for (const Language& s : seen) EXPECT_EQ(s, seen[0]);
}

TEST_F(I18nTest, ATableThatDoesNotParseIsLeftOutAndReported) {
  platform::Result<void> result;
  std::vector<Record> logged = Logged([&] {
    // The Russian text breaks off after the colon and cannot be parsed, while the English table is
    // intact.
    result = Init(kRuEn, Tables{R"({"read": )", EnglishTable()});
  });
  ASSERT_FALSE(result.has_value());
  // Must stop the test when it fails, as the lines below read the first record.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, "WARN");
  // The error returned and the record logged carry the same text.
  EXPECT_EQ(logged[0].msg, result.error().Text());
  EXPECT_NE(logged[0].msg.find("parse error"), std::string::npos) << logged[0].msg;

  // The state is there all the same, without the Russian table.
  EXPECT_EQ(DefaultLanguage(), "ru");
  // One broken table does not affect the other.
  EXPECT_EQ(T("en", "read"), "Read more");
  logged = Logged([] { EXPECT_EQ(T("ru", "read"), ""); });
  EXPECT_EQ(logged, (std::vector<Record>{{"WARN", "i18n: language ru not initialized"}}));

  // Needed before the second attempt, since a repeated Init would return success without looking
  // at its tables.
  ResetForTesting();
  // This table is valid JSON, but its text is a number instead of a string, and that is refused
  // too.
  EXPECT_FALSE(Init(kRuEn, Tables{RussianTable(), R"({"read": 1})"}).has_value());
}

TEST_F(I18nTest, LanguageFromContextTakesTheLangParameterAsItIs) {
  ASSERT_TRUE(Init(kRuEn));
  // Having a Params method that reads by name is enough to satisfy the PathParams concept. The
  // transparent comparator lets the map be searched with a string_view.
  struct FakeRequest {
    std::map<std::string, std::string, std::less<>> params;
    std::string_view Params(std::string_view name) const {
      const auto it = params.find(name);
      // The view points into the map of the request, which lives to the end of the full
      // expression; the language returned is a string of its own.
      return it == params.end() ? std::string_view{} : it->second;
    }
  };
  EXPECT_EQ(LanguageFromContext(FakeRequest{{{"lang", "en"}}}), "en");
  // The parameter passes through unchanged, although the code known from the rows is "en".
  EXPECT_EQ(LanguageFromContext(FakeRequest{{{"lang", "EN"}}}), "EN");
  EXPECT_EQ(LanguageFromContext(FakeRequest{{{"lang", ""}}}), "ru");
  // A request without the parameter and one with an empty parameter are treated alike.
  EXPECT_EQ(LanguageFromContext(FakeRequest{}), "ru");
  EXPECT_EQ(LanguageFromContext(), "ru");
}

// The English table holds exactly the Russian keys that are not the admin panel's, then the
// admin messages both languages have, in the same order, and no text is empty.
TEST(Tables, EnglishIsTheRussianKeysWithoutTheAdminOnesThenTheMessagesOfBoth) {
  // Kept in the order of the English table, because the keys are compared as a sequence further
  // down. A new admin message for both languages has to be added here at the matching place.
  const std::vector<std::string> inBoth = {"admin_err_date",
                                           "admin_err_encoding",
                                           "admin_err_save_conflict",
                                           "admin_err_password_bytes",
                                           "admin_err_url_chars",
                                           "admin_err_nul",
                                           "admin_notice_article_saved",
                                           "admin_notice_article_deleted",
                                           "admin_notice_tag_added",
                                           "admin_notice_tag_saved",
                                           "admin_notice_tag_deleted",
                                           "admin_notice_password_changed",
                                           "admin_notice_open",
                                           "admin_preview_btn",
                                           "admin_article_format",
                                           "admin_article_address",
                                           "admin_draft_found",
                                           "admin_draft_restore",
                                           "admin_draft_discard",
                                           "admin_filter",
                                           "admin_filter_all_languages",
                                           "admin_filter_none",
                                           "admin_media",
                                           "admin_notice_media_uploaded",
                                           "admin_notice_media_deleted",
                                           "admin_media_added",
                                           "admin_media_exists",
                                           "admin_media_err_not_image",
                                           "admin_media_err_svg",
                                           "admin_media_err_pixels",
                                           "admin_media_err_corrupt",
                                           "admin_media_err_busy",
                                           "admin_media_err_none",
                                           "admin_media_err_used"};
  // The ordered form keeps the keys as they stand in the text; the plain json type would sort them
  // and the order could not be checked.
  const auto ru = nlohmann::ordered_json::parse(RussianTable());
  const auto en = nlohmann::ordered_json::parse(EnglishTable());
  // The list above has 34 keys, so the tables hold 108 and 70. English has 36 keys outside the
  // list, which are the site's, and the other 38 of the Russian 74 belong to the admin panel
  // alone.
  EXPECT_EQ(ru.size(), 74u + inBoth.size());
  EXPECT_EQ(en.size(), 36u + inBoth.size());
  std::vector<std::string> ruSite, enKeys;
  for (const auto& [key, text] : ru.items()) {
    EXPECT_FALSE(text.get<std::string>().empty()) << key;
    // This drops the admin messages of both languages too, as they share the prefix; the next loop
    // puts them back at the end.
    if (!key.starts_with("admin_")) ruSite.push_back(key);
  }
  for (const std::string& key : inBoth) {
    EXPECT_TRUE(ru.contains(key)) << key;
    ruSite.push_back(key);
  }
  for (const auto& [key, text] : en.items()) {
    EXPECT_FALSE(text.get<std::string>().empty()) << key;
    enKeys.push_back(key);
  }
  // One comparison of the sequences finds a missing key, an extra key and a key out of order.
  EXPECT_EQ(enKeys, ruSite);
  EXPECT_EQ(ru.at("m03"), "марта");
  EXPECT_EQ(ru.at("admin_notice_article_saved"), "Статья сохранена");
  EXPECT_TRUE(ru.at("head_title").get<std::string>().starts_with("Лантернфолд - "));
  EXPECT_TRUE(en.at("head_title").get<std::string>().starts_with("Lanternfold - "));
  // The placeholder stands at the end, so the tag's name comes last among the keywords.
  EXPECT_TRUE(en.at("tag_page_keywords").get<std::string>().ends_with(", %s"));
  // The links between the pages of a list.
  EXPECT_EQ(ru.at("previous"), "Предыдущая страница");
  EXPECT_EQ(en.at("next"), "Next page");
}

}  // namespace
}  // namespace folionet::internal::service::i18n
