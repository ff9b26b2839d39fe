// The media library's pages over fakes: what an upload does when the workers are busy, when
// another upload of the same bytes wins the row, and when the database fails; in which order a
// deletion locks, checks and removes.

#include "internal/service/handler/admin/media_pages.hpp"

#include <deque>

#include "internal/service/handler/admin/fakes_test.hpp"
#include "platform/base/unavailable.hpp"
#include "platform/image/image.hpp"

namespace folionet::internal::service::handler::admin::testing {
namespace {

using ::testing::ElementsAre;

// Library rows kept in memory. The port's methods are const, so the state they change is mutable.
// Writes, locks and lookups for one image go into the journal; GetAll and GetUses do not, so
// listing the library leaves no trace in the orders the tests expect.
class FakeMedia final : public MediaRepository, public Failing {
 public:
  explicit FakeMedia(Journal& j) : journal(j) {}
  boost::asio::awaitable<Result<std::uint64_t>> Add(const Context&, model::Media m) const override {
    // Recorded before the failure check, so an insert that is made to fail still shows in the
    // journal although no row is stored.
    journal.push_back("add " + m.Name);
    if (const auto* f = Fails("Add")) co_return Fail(*f);
    // Ids count from 1: the first two uploads of a test become rows 1 and 2, the ids the deletion
    // test puts into its request paths.
    m.ID = rows.size() + 1;
    rows.push_back(m);
    co_return m.ID;
  }
  boost::asio::awaitable<Result<std::vector<model::Media>>> GetAll(const Context&) const override {
    co_return rows;
  }
  boost::asio::awaitable<Result<model::Media>> GetByHash(const Context&,
                                                         std::string hash) const override {
    journal.push_back("get " + hash);
    for (const auto& m : rows) {
      if (m.Hash == hash) co_return m;
    }
    // Plays the lost race. The first lookup of this hash misses and sets lookedUp; later ones fall
    // through to the line below and find the row. It never enters `rows`, so a test can tell it
    // from a row that Add stored.
    if (addedMeanwhile && hash == addedMeanwhile->Hash && !lookedUp) {
      lookedUp = true;  // not there at the first look, there at the second
      co_return Fail(NoRow());
    }
    if (addedMeanwhile && hash == addedMeanwhile->Hash) co_return *addedMeanwhile;
    co_return Fail(NoRow());
  }
  boost::asio::awaitable<Result<model::Media>> LockByID(const Context&,
                                                        std::uint64_t id) const override {
    journal.push_back(fmt::format("lock {}", id));
    for (const auto& m : rows) {
      if (m.ID == id) co_return m;
    }
    co_return Fail(NoRow());
  }
  boost::asio::awaitable<Result<void>> Delete(const Context&, std::uint64_t id) const override {
    journal.push_back(fmt::format("delete {}", id));
    // An id that matches no row removes nothing and still succeeds; a missing row is reported by
    // LockByID instead.
    std::erase_if(rows, [&](const model::Media& m) { return m.ID == id; });
    co_return Result<void>();
  }
  boost::asio::awaitable<Result<std::vector<model::MediaUse>>> GetUses(
      const Context&) const override {
    co_return uses;
  }
  boost::asio::awaitable<Result<std::vector<model::MediaUse>>> GetUsesOf(
      const Context&, std::uint64_t mediaID, std::string) const override {
    // The uses are matched by image id alone and the hash is ignored, so a test has to give each
    // use the id of a stored row.
    journal.push_back(fmt::format("uses {}", mediaID));
    std::vector<model::MediaUse> out;
    for (const auto& u : uses) {
      if (u.MediaID == mediaID) out.push_back(u);
    }
    co_return out;
  }
  // The same journal FakeFiles writes to, which lets a test compare the order of row and file
  // operations.
  Journal& journal;
  mutable std::vector<model::Media> rows;
  std::vector<model::MediaUse> uses;
  std::optional<model::Media> addedMeanwhile;
  mutable bool lookedUp = false;
};

// Every upload is an image of the hash named by its bytes; `busy` makes the next calls find
// the workers' queue full.
class FakeFiles final : public MediaFiles {
 public:
  explicit FakeFiles(Journal& j) : journal(j) {}
  boost::asio::awaitable<Result<MediaUpload>> Inspect(
      std::shared_ptr<const std::string> bytes) const override {
    // The counter drops on every call and just the call that sees 0 fails. With busyFrom = 1 the
    // first call sees 1 and passes, the second sees 0 and fails, the third sees -1 and passes. The
    // default of -1 moves away from 0, so the queue is not full unless a test asks for it.
    if (busyFrom-- == 0) co_return Fail(platform::Unavailable("offload queue full"));
    if (*bytes == "not an image") {
      co_return Fail(platform::image::Refused(platform::image::Refusal::kNotAnImage, "no"));
    }
    co_return MediaUpload{*bytes, "jpg", 800, 600};
  }
  boost::asio::awaitable<Result<void>> Keep(std::shared_ptr<const std::string>,
                                            MediaUpload upload) const override {
    journal.push_back("keep " + upload.hash);
    co_return Result<void>();
  }
  boost::asio::awaitable<Result<void>> Remove(MediaUpload image) const override {
    journal.push_back("remove " + image.hash);
    co_return Result<void>();
  }
  Journal& journal;
  mutable int busyFrom = -1;  // the index of the first Inspect that finds the queue full
};

class MediaPagesTest : public AdminPagesTest {
 protected:
  void SetUp() override {
    AdminPagesTest::SetUp();
    handlers = NewMediaHandlers(tx, media, files, 20 << 20, 40'000'000);
    app->Get("/admin/media", {handlers.library});
    app->Post("/admin/media/upload", {handlers.upload});
    app->Post("/admin/media/delete/:id<int>", {handlers.remove});
    ASSERT_TRUE(app->Check());
  }

  // An upload of files whose bytes are their hashes.
  platform::http::Response Upload(const std::vector<std::string>& contents) {
    // One part per file, all under the field name "file". The file names come from the index, so
    // every call starts again at f0.jpg; that is why separate uploads in one test journal the same
    // name. The contents must not hold the boundary line "--b".
    std::string body;
    for (std::size_t i = 0; i < contents.size(); ++i) {
      body += fmt::format(
          "--b\r\nContent-Disposition: form-data; name=\"file\"; "
          "filename=\"f{}.jpg\"\r\n\r\n{}\r\n",
          i, contents[i]);
    }
    body += "--b--\r\n";
    return Handle("POST", "/admin/media/upload", body, false,
                  {{"Content-Type", "multipart/form-data; boundary=b"}});
  }
  // The texts of the last render's upload messages.
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    // A render without "messages" gives an empty list, but a message that is there must have a
    // "Text", since the result of Find is used unchecked.
    if (const tmpl::Value* m = LastData().Find("messages")) {
      for (const auto& v : m->AsList()) out.emplace_back(v.Find("Text")->AsText());
    }
    return out;
  }

  FakeMedia media{journal};
  FakeFiles files{journal};
  MediaHandlers handlers;
};

// The same busy error has two outcomes: when no file was taken the whole request is refused with
// 503, and when at least one was taken the page answers 200 and names the files left out.
TEST_F(MediaPagesTest, AFullQueueRefusesTheUploadOrTheFilesItCouldNotTake) {
  files.busyFrom = 0;
  const auto refused = Upload({"aaaa"});
  EXPECT_EQ(refused.status, 503);
  EXPECT_FALSE(refused.Header("Retry-After").empty());
  EXPECT_TRUE(media.rows.empty());

  // Busy from the second file on: the first is taken, the others say so.
  files.busyFrom = 1;
  // Inspect passes "bbbb", finds the queue full for "cccc", and refuses "not an image" for its
  // content. The third message shows that a busy file does not end the loop over the rest.
  const auto partly = Upload({"bbbb", "cccc", "not an image"});
  EXPECT_EQ(partly.status, 200);
  EXPECT_THAT(Messages(),
              ElementsAre("f0.jpg: загружено",
                          "f1.jpg: сервер занят другими изображениями, загрузите его ещё раз позже",
                          "f2.jpg: это не изображение JPEG, PNG, WebP или GIF"));
  ASSERT_EQ(media.rows.size(), 1u);
  EXPECT_EQ(media.rows[0].Hash, "bbbb");
}

TEST_F(MediaPagesTest, TheSameBytesAddedMeanwhileAreThatRowAndAFailedInsertKeepsTheFiles) {
  model::Media other;
  other.ID = 7;
  other.Hash = "dddd";
  other.Name = "other.jpg";
  media.addedMeanwhile = other;
  // Add fails as the database would on the unique hash. The error carries server code 1062, by
  // which a duplicate can be told from other failures.
  media.failures.emplace(
      "Add",
      platform::Error::WithDetail("Error 1062 (23000): Duplicate entry 'dddd' for key 'media_hash'",
                                  shared::db::ServerError(1062, "23000")));
  const auto raced = Upload({"dddd"});
  EXPECT_EQ(raced.status, 302);
  // The first lookup misses, the files are written, the insert hits the duplicate, and the second
  // lookup finds the other upload's row. The upload then counts as done, hence the redirect.
  EXPECT_THAT(journal, ElementsAre("get dddd", "keep dddd", "add f0.jpg", "get dddd"));

  journal.clear();
  // The duplicate error is taken out first, so that the plain failure is the one Add returns from
  // here on.
  media.failures.erase("Add");
  media.failures.emplace("Add", Boom());
  const auto failed = Upload({"eeee"});
  // "eeee" is not the hash of addedMeanwhile, so its lookup is an ordinary miss. A failure that is
  // not a duplicate gets no second lookup and ends as a server error.
  EXPECT_EQ(failed.status, 500);
  // No removal: the files are named by these bytes and serve the next upload of them.
  EXPECT_THAT(journal, ElementsAre("get eeee", "keep eeee", "add f0.jpg"));
}

TEST_F(MediaPagesTest, ADeletionLocksTheRowChecksItsUsesAndOnlyThenRemovesTheFiles) {
  media.failures.clear();
  ASSERT_EQ(Upload({"ffff"}).status, 302);
  ASSERT_EQ(Upload({"9999"}).status, 302);
  model::MediaUse use;
  // Ties the use to the first upload, "ffff", which is row 1. Row 2, "9999", stays unused and can
  // be deleted.
  use.MediaID = 1;
  use.ArticleID = 3;
  use.Title = "The article";
  media.uses = {use};
  // Drops the entries of the two uploads, so the orders below hold the deletion alone.
  journal.clear();

  EXPECT_EQ(Send("POST", "/admin/media/delete/1").status, 200);
  // An image in use is a refusal, not a failure: the transaction commits with nothing deleted, and
  // the page is shown with 200 instead of a redirect.
  EXPECT_THAT(journal, ElementsAre("begin", "lock 1", "uses 1", "commit"));
  const tmpl::Value* refused = LastData().Find("refused");
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->Find("Text")->AsText(), "f0.jpg используется в статьях, удаление невозможно");
  EXPECT_EQ(refused->Find("Image")->Find("Uses")->AsList().size(), 1u);

  journal.clear();
  EXPECT_EQ(Send("POST", "/admin/media/delete/2").status, 302);
  // The files go after the commit. Removed earlier, they would be lost if the transaction then
  // failed, leaving a row whose image is gone.
  EXPECT_THAT(journal,
              ElementsAre("begin", "lock 2", "uses 2", "delete 2", "commit", "remove 9999"));
  journal.clear();
  EXPECT_EQ(Send("POST", "/admin/media/delete/2").status, 404);
  // Row 2 is already deleted, so the lock finds nothing: the transaction rolls back before the
  // uses are read, and no file is touched.
  EXPECT_THAT(journal, ElementsAre("begin", "lock 2", "rollback"));
}

}  // namespace
}  // namespace folionet::internal::service::handler::admin::testing
