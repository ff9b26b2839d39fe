// The tag pages over fakes: validation with its duplicate lookups, and the cache entries that
// edit and delete remove in every language.

#include "internal/service/handler/admin/tag_pages.hpp"

#include <string>

#include "internal/service/handler/admin/fakes_test.hpp"

namespace folionet::internal::service::handler::admin::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An `n` of zero or less gives the empty string. It counts copies, not bytes: 255 copies of a
// two-byte letter make 510 bytes.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class TagPages : public AdminPagesTest {
 protected:
  void SetUp() override {
    AdminPagesTest::SetUp();
    // Tag 2 is linked and tag 1 is not, so the delete test has both a used and an unused tag.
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
  // The empty name fails without a lookup, while the address passes its other rules and is looked
  // up. No tags.Add follows: a form with errors writes nothing.
  EXPECT_THAT(journal, ElementsAre("tags.GetByURL(sql)"));
}

TEST_F(TagPages, NamesAreCountedInCharacters) {
  const std::string letter = "%D0%B4";  // д: two bytes
  // 256 letters are one over the limit. The 255 sent next are 510 bytes and pass, which a limit
  // counted in bytes would refuse.
  ASSERT_EQ(Send("POST", "/admin/tag/add", "url=new&tag=" + Repeat(letter, 256)).status, 200);
  EXPECT_EQ(
      LastErrors(),
      (std::map<std::string, std::string>{{"Tag", "Длина не должна превышать 255 символов"}}));
  const auto res = Send("POST", "/admin/tag/add", "url=new&tag=" + Repeat(letter, 255));
  EXPECT_EQ(res.status, 302);
  EXPECT_EQ(res.headers.at("Location"), "/admin/tag");
  // The last entry is compared because the duplicate lookup of the address is journaled before the
  // insert.
  EXPECT_EQ(journal.back(), "tags.Add(" + Repeat("д", 255) + ", new)");
}

TEST_F(TagPages, AFailedLookupIsLoggedAndTheTagSaved) {
  tags.failures.emplace("GetByURL", Boom());
  EXPECT_EQ(Send("POST", "/admin/tag/add", "tag=New&url=new").status, 302);
  EXPECT_THAT(Log(), ElementsAre("ERROR exec: boom"));
}

TEST_F(TagPages, EditKeepingTheAddressLooksNothingUpAndRemovesTheOldPagesOfEveryLanguage) {
  ASSERT_EQ(Send("GET", "/admin/tag/edit/2").status, 200);
  EXPECT_EQ(LastData().Find("title")->AsText(), "Редактирование тега");
  EXPECT_EQ(LastData().Find("form")->Find("Tag")->AsText(), "SQL");

  // The body leaves out `url`, yet the update gets sql: an absent field keeps the tag's stored
  // value. The address is therefore unchanged, and no tags.GetByURL comes first.
  ASSERT_EQ(Send("POST", "/admin/tag/edit/2", "tag=Structured").status, 302);
  EXPECT_THAT(journal,
              ElementsAre("tags.Update(2, Structured, sql)", "del tagsqlru", "del used-tagsru",
                          "del tagsqlen", "del used-tagsen", "del sitemap"));
  // Emptied so that the indexes count from the next post. Its address is a new one, so entry 0 is
  // the duplicate lookup and entry 1 the update.
  journal.clear();
  ASSERT_EQ(Send("POST", "/admin/tag/edit/2", "tag=SQL&url=databases").status, 302);
  EXPECT_EQ(journal[1], "tags.Update(2, SQL, databases)");
  // The keys carry the old address, sql, under which the public page was cached, and not
  // databases.
  EXPECT_EQ(Removed(), (std::vector<std::string>{"tagsqlru", "used-tagsru", "tagsqlen",
                                                 "used-tagsen", "sitemap"}));
}

TEST_F(TagPages, EditToAnotherTagsAddressIsRefused) {
  // The address belongs to tag 1, so the form is shown again and the cache entries stay.
  ASSERT_EQ(Send("POST", "/admin/tag/edit/2", "tag=SQL&url=cpp").status, 200);
  EXPECT_EQ(LastErrors().at("URL"), "Тег с URL cpp уже существует");
  EXPECT_THAT(Removed(), IsEmpty());
}

TEST_F(TagPages, DeleteSaysWhetherTheTagIsUsedAndDeletesItAnyway) {
  ASSERT_EQ(Send("GET", "/admin/tag/delete/2").status, 200);
  EXPECT_EQ(views->renders.back().name, "admin/tag_delete");
  EXPECT_TRUE(LastData().Find("used")->AsBool());
  EXPECT_EQ(LastData().Find("tag")->AsText(), "SQL");
  ASSERT_EQ(Send("GET", "/admin/tag/delete/1").status, 200);
  EXPECT_FALSE(LastData().Find("used")->AsBool());
  // Both GETs only show the page: nothing is deleted and no cache entry removed.
  EXPECT_THAT(journal, IsEmpty());

  // Tag 2 is the linked one, so being in use does not stop the deletion.
  ASSERT_EQ(Send("POST", "/admin/tag/delete/2").status, 302);
  EXPECT_THAT(journal, ElementsAre("tags.Delete(2)", "del tagsqlru", "del used-tagsru",
                                   "del tagsqlen", "del used-tagsen", "del sitemap"));
}

TEST_F(TagPages, AMissingTagIsLoggedAndNotFound) {
  EXPECT_EQ(Send("GET", "/admin/tag/edit/9").status, 404);
  EXPECT_EQ(Send("POST", "/admin/tag/delete/9").status, 404);
  ASSERT_EQ(Log().size(), 2U);
  // Only the start is compared; what follows "get: " is the repository's own error text.
  EXPECT_TRUE(Log()[0].starts_with("ERROR edit tag page: can't get tag: get: "));
  EXPECT_TRUE(Log()[1].starts_with("ERROR delete tag page: can't get tag: get: "));
  EXPECT_THAT(journal, IsEmpty());
}

}  // namespace
}  // namespace folionet::internal::service::handler::admin::testing
