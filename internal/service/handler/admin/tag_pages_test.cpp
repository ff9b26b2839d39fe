// The tag pages over fakes: validation with its duplicate lookups, and the cache entries that
// edit and delete remove in every language.

#include "internal/service/handler/admin/tag_pages.hpp"

#include <cctype>
#include <string>

#include "internal/service/handler/admin/fakes_test.hpp"
#include "internal/service/handler/admin/form_rules.hpp"
#include "tests/support/text.hpp"

namespace folionet::internal::service::handler::admin::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tests::support::Repeat;

// `s` as a form value: every byte but ASCII letters and digits percent-encoded.
std::string Encoded(const std::string& s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    // Through unsigned char, because isalnum is undefined for negative values, which bytes above
    // 127 are where char is signed.
    const auto b = static_cast<unsigned char>(ch);
    if (std::isalnum(b) != 0) {
      out += ch;
    } else {
      out += '%';
      // High half first, then the low half: the byte 0xD0 gives "%D0".
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// Two tags and one link. The link names tag 2, so "SQL" is in use and "C++" is not, which the
// delete test relies on.
class TagPages : public AdminPagesTest {
 protected:
  void SetUp() override {
    AdminPagesTest::SetUp();
    tags.rows = {{1, "C++", "cpp"}, {2, "SQL", "sql"}};
    tags.links = {{5, 2}};
  }
};

TEST_F(TagPages, AnEmptyNameAndATakenAddressGetBothMessages) {
  ASSERT_EQ(Send("POST", "/admin/tag/add", "tag=&url=sql").status, 200);
  EXPECT_EQ(views->renders.back().name, "admin/tag_edit");
  EXPECT_EQ(LastData().Find("title")->AsText(), "Добавление тега");
  EXPECT_EQ(LastErrors(),
            (std::map<std::string, std::string>{{"Tag", "Заполните данное поле"},
                                                {"URL", "Тег с URL sql уже существует"}}));
  EXPECT_EQ(LastData().Find("form")->Find("URL")->AsText(), "sql");
  // The single lookup shows that the empty name did not stop the address from being checked, and
  // that nothing was added.
  EXPECT_THAT(journal, ElementsAre("tags.GetByURL(sql)"));
}

TEST_F(TagPages, NamesAreCountedInCharacters) {
  const std::string letter = "%D0%B4";  // д: two bytes
  // 256 letters are 512 bytes. The 255 letters sent below are 510 bytes and pass, so a limit
  // counted in bytes would fail this test.
  ASSERT_EQ(Send("POST", "/admin/tag/add", "url=new&tag=" + Repeat(letter, 256)).status, 200);
  EXPECT_EQ(
      LastErrors(),
      (std::map<std::string, std::string>{{"Tag", "Длина не должна превышать 255 символов"}}));
  const auto res = Send("POST", "/admin/tag/add", "url=new&tag=" + Repeat(letter, 255));
  EXPECT_EQ(res.status, 302);
  EXPECT_EQ(res.headers.at("Location"), "/admin/tag");
  EXPECT_EQ(journal.back(), "tags.Add(" + Repeat("д", 255) + ", new)");
}

// An address must stand in a path as one segment as it is typed; letters of any script and
// the rest of printable text stay the owner's to choose. A NUL is refused in every field.
TEST_F(TagPages, AnAddressThatWouldChangeThePathIsRefusedWithItsOwnMessage) {
  const std::string message = Message("admin_err_url_chars");
  ASSERT_FALSE(message.empty());
  // The literal with byte 0x85 is split because a hex escape would take the following "b" as
  // another digit. The string with the NUL is given its length, 3, since it would otherwise end
  // after "a".
  const std::string refused[] = {"a/b",
                                 "a\\b",
                                 "a?b",
                                 "a#b",
                                 "a%2Fb",
                                 "100%",
                                 "bad addr",
                                 " lead",
                                 "trail ",
                                 "a\tb",
                                 "a\nb",
                                 "a\x7F",
                                 "a\u00A0b" /* NBSP */,
                                 "a\xC2\x85"
                                 "b" /* NEL */,
                                 "a\u3000b",
                                 "a\u2028b",
                                 "a\u200Ab",
                                 std::string("a\0b", 3),
                                 ".",
                                 ".."};
  for (const std::string& url : refused) {
    SCOPED_TRACE(url);
    ASSERT_EQ(Send("POST", "/admin/tag/add", "tag=T&url=" + Encoded(url)).status, 200);
    EXPECT_EQ(LastErrors(), (std::map<std::string, std::string>{{"URL", message}}));
    EXPECT_EQ(LastData().Find("form")->Find("URL")->AsText(), url);
  }
  EXPECT_THAT(journal, IsEmpty());  // neither looked up nor saved
  // The near misses: three dots or a dot beside other text pass where "." and ".." alone do not,
  // and "+" and "&" are allowed.
  for (const std::string url : {"тег", "日本語", "a-b_c.d~e", "...", ".x", "x..", "c++", "r&d"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(Send("POST", "/admin/tag/add", "tag=T&url=" + Encoded(url)).status, 302);
    // The last entry is the insert, so the address reached the repository exactly as typed,
    // decoded from its percent form.
    EXPECT_EQ(journal.back(), "tags.Add(T, " + url + ")");
  }
  ASSERT_EQ(Send("POST", "/admin/tag/add", "tag=a%00b&url=ok").status, 200);
  EXPECT_EQ(LastErrors(), (std::map<std::string, std::string>{{"Tag", Message("admin_err_nul")}}));
  // The edit page checks the same, the address stored before the rule included.
  ASSERT_EQ(Send("POST", "/admin/tag/edit/2", "tag=SQL&url=s%2Fq").status, 200);
  EXPECT_EQ(LastErrors(), (std::map<std::string, std::string>{{"URL", message}}));
  tags.rows.push_back({3, "Old", "o/ld"});
  // The body has no address, so the form keeps the stored "o/ld". The rules run before the
  // comparison with the current address, so being unchanged does not excuse it.
  ASSERT_EQ(Send("POST", "/admin/tag/edit/3", "tag=New").status, 200);
  EXPECT_EQ(LastErrors(), (std::map<std::string, std::string>{{"URL", message}}));
}

TEST_F(TagPages, AFailedLookupIsLoggedAndTheTagSaved) {
  // An error other than a missing row: validation logs it and lets the form pass, leaving the
  // table's unique key to catch a duplicate.
  tags.failures.emplace("GetByURL", Boom("exec"));
  EXPECT_EQ(Send("POST", "/admin/tag/add", "tag=New&url=new").status, 302);
  EXPECT_THAT(Log(), ElementsAre("ERROR exec: boom"));
}

TEST_F(TagPages, EditKeepingTheAddressLooksNothingUpAndRemovesTheOldPagesOfEveryLanguage) {
  ASSERT_EQ(Send("GET", "/admin/tag/edit/2").status, 200);
  EXPECT_EQ(LastData().Find("title")->AsText(), "Редактирование тега");
  EXPECT_EQ(LastData().Find("form")->Find("Tag")->AsText(), "SQL");

  // Without a url field the address stays "sql", so the journal opens with the transaction and
  // holds no lookup.
  ASSERT_EQ(Send("POST", "/admin/tag/edit/2", "tag=Structured").status, 302);
  // The keys go to the change log in the save's transaction, and are removed here after it.
  EXPECT_THAT(journal,
              ElementsAre("begin", "tags.Update(2, Structured, sql)",
                          "changes.Record(tagsqlru used-tagsru tagsqlen used-tagsen sitemap)",
                          "commit", "del tagsqlru", "del used-tagsru", "del tagsqlen",
                          "del used-tagsen", "del sitemap", "changes.Applied(1)"));
  journal.clear();
  ASSERT_EQ(Send("POST", "/admin/tag/edit/2", "tag=SQL&url=databases").status, 302);
  // Entry 0 is the lookup of the new address and entry 1 the begin, which puts the update at 2.
  EXPECT_EQ(journal[2], "tags.Update(2, SQL, databases)");
  // Still the keys of "sql", the address the entries were stored under, not those of "databases".
  EXPECT_EQ(Removed(), (std::vector<std::string>{"tagsqlru", "used-tagsru", "tagsqlen",
                                                 "used-tagsen", "sitemap"}));
}

TEST_F(TagPages, EditToAnotherTagsAddressIsRefused) {
  // In any letter case: the lookup ignores it, as the table's key does.
  for (const std::string url : {"cpp", "CPP"}) {
    // "CPP" finds the row "cpp" of tag 1. That differs from this tag's own "sql", so it counts as
    // taken, and the message repeats the spelling that was typed.
    ASSERT_EQ(Send("POST", "/admin/tag/edit/2", "tag=SQL&url=" + url).status, 200) << url;
    EXPECT_EQ(LastErrors().at("URL"), "Тег с URL " + url + " уже существует");
    EXPECT_THAT(Removed(), IsEmpty());
  }
}

// The lookup finds the tag itself: that is no other tag's address.
TEST_F(TagPages, EditToItsOwnAddressInOtherLettersIsSaved) {
  // "SQL" is not byte for byte "sql", so the lookup does run. It returns the stored "sql", which
  // equals the address before the edit, and the form passes.
  ASSERT_EQ(Send("POST", "/admin/tag/edit/2", "tag=SQL&url=SQL").status, 302);
  EXPECT_THAT(journal, Contains("tags.Update(2, SQL, SQL)"));
}

TEST_F(TagPages, DeleteSaysWhetherTheTagIsUsedAndDeletesItAnyway) {
  ASSERT_EQ(Send("GET", "/admin/tag/delete/2").status, 200);
  EXPECT_EQ(views->renders.back().name, "admin/tag_delete");
  EXPECT_TRUE(LastData().Find("used")->AsBool());
  EXPECT_EQ(LastData().Find("tag")->AsText(), "SQL");
  ASSERT_EQ(Send("GET", "/admin/tag/delete/1").status, 200);
  EXPECT_FALSE(LastData().Find("used")->AsBool());
  // Both confirmation pages only read: no transaction was begun and no cache entry removed.
  EXPECT_THAT(journal, IsEmpty());

  ASSERT_EQ(Send("POST", "/admin/tag/delete/2").status, 302);
  // The delete and the record of its keys sit between begin and commit; the cache is touched only
  // afterwards.
  EXPECT_THAT(journal,
              ElementsAre("begin", "tags.Delete(2)",
                          "changes.Record(tagsqlru used-tagsru tagsqlen used-tagsen sitemap)",
                          "commit", "del tagsqlru", "del used-tagsru", "del tagsqlen",
                          "del used-tagsen", "del sitemap", "changes.Applied(1)"));
}

TEST_F(TagPages, ARefusedCommitIsSavedOnceMoreAndTwiceRefusedIsAMessageOrA503) {
  // One refusal: the first commit fails, the work runs again in a second transaction, and the user
  // sees a normal redirect.
  tx.refusedCommits = {Deadlock()};
  ASSERT_EQ(Send("POST", "/admin/tag/edit/2", "tag=Structured").status, 302);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "begin"), 2);
  // Five keys, one set: the refused first attempt removed nothing from the cache.
  EXPECT_EQ(Removed().size(), 5U);

  // Two refusals use up the single retry, so the form returns with a message.
  tx.refusedCommits = {Deadlock(), Deadlock()};
  // Cleared so that Removed() below sees this request alone, not the five keys of the one before.
  journal.clear();
  ASSERT_EQ(Send("POST", "/admin/tag/edit/2", "tag=Structured").status, 200);
  EXPECT_EQ(
      LastErrors(),
      (std::map<std::string, std::string>{{"Tag", i18n::T("ru", "admin_err_save_conflict")}}));
  EXPECT_THAT(Removed(), IsEmpty());

  tx.refusedCommits = {Deadlock(), Deadlock()};
  journal.clear();
  const auto res = Send("POST", "/admin/tag/delete/2");
  EXPECT_EQ(res.status, 503);
  EXPECT_THAT(Removed(), IsEmpty());
}

TEST_F(TagPages, AMissingTagIsLoggedAndNotFound) {
  EXPECT_EQ(Send("GET", "/admin/tag/edit/9").status, 404);
  // The tag is loaded before the submission is looked at, so a POST for a missing tag ends there
  // too, without a transaction.
  EXPECT_EQ(Send("POST", "/admin/tag/delete/9").status, 404);
  ASSERT_EQ(Log().size(), 2U);
  EXPECT_TRUE(Log()[0].starts_with("ERROR edit tag page: can't get tag: get: "));
  EXPECT_TRUE(Log()[1].starts_with("ERROR delete tag page: can't get tag: get: "));
  EXPECT_THAT(journal, IsEmpty());
}

}  // namespace
}  // namespace folionet::internal::service::handler::admin::testing
