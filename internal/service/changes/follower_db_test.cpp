// The follower against a real MariaDB: rows whose commits come in the opposite order of their
// ids, what it applies once and what it does not apply, the ended sign-ins it writes and
// reads at start, and a cache cleared after reading nothing for longer than the rows stay.

#include "internal/service/changes/follower.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "internal/service_provider/repository_db.hpp"
#include "shared/db/db.hpp"
#include "shared/db/value.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::internal::service::changes {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using platform::Result;
using shared::db::Args;
using tests::support::ScratchDB;

// What reached the server's cache and session lists, with a wait for the next arrival.
class Recorder final : public Target {
 public:
  void Remove(const std::vector<std::string>& keys) override {
    const std::lock_guard lock(mu_);
    for (const auto& k : keys) ++removed_[k];
    changed_.notify_all();
  }
  void RemoveAll() override {
    const std::lock_guard lock(mu_);
    ++clears_;
    changed_.notify_all();
  }
  void Ended(const Change& c) override {
    const std::lock_guard lock(mu_);
    ended_.push_back(c);
    changed_.notify_all();
  }
  bool AwaitRemoved(const std::string& key) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 20s, [&] { return removed_.contains(key); });
  }
  bool AwaitEnded(std::size_t n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 20s, [&] { return ended_.size() >= n; });
  }
  int Removed(const std::string& key) {
    const std::lock_guard lock(mu_);
    const auto it = removed_.find(key);
    return it == removed_.end() ? 0 : it->second;
  }
  int Clears() {
    const std::lock_guard lock(mu_);
    return clears_;
  }
  std::vector<Change> Ended() {
    const std::lock_guard lock(mu_);
    return ended_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::string, int> removed_;
  int clears_ = 0;
  std::vector<Change> ended_;
};

std::string InsertCache(const std::string& key, const std::string& createdAt = "NOW(6)") {
  return "INSERT INTO change_log (created_at, expires_at, kind, body) VALUES (" + createdAt +
         ", NOW(6) + INTERVAL 10 MINUTE, 'cache', '[\"" + key + "\"]')";
}

class FollowerTest : public testing::Test {
 protected:
  void SetUp() override {
    auto scratch =
        ScratchDB::Create(std::vector<std::string>{tests::support::SourcePath("db/schema.sql")});
    ASSERT_TRUE(scratch.has_value()) << scratch.error().Text();
    db = std::move(*scratch);
  }

  std::shared_ptr<const repository::ChangeRepository> Repository() const {
    auto handle = shared::db::NewDB(shared::db::NewConfig(tests::support::LoginOptions(
        db->Settings(), db->Name(), {shared::db::WithMaxOpenConns(1)})));
    EXPECT_TRUE(handle.has_value()) << handle.error().Text();
    return repository::InitChangeRepository(
        std::make_shared<service_provider::RepositoryDB>(*handle));
  }

  std::unique_ptr<Follower> Follow(Recorder& target, FollowerOptions options = {}) const {
    options.interval = 20ms;
    auto f = Follower::Start(Repository(), target, std::move(options));
    EXPECT_TRUE(f.has_value()) << f.error().Text();
    return f ? std::move(*f) : nullptr;
  }

  std::unique_ptr<ScratchDB> db;
};

TEST_F(FollowerTest, ARowCommittedAfterAHigherOneIsAppliedAndEachRowOnce) {
  Recorder target;
  auto follower = Follow(target);
  ASSERT_TRUE(follower);
  // The first writer takes id 1 and holds its commit; the second takes id 2 and commits.
  auto first = db->OpenSession();
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  ASSERT_TRUE((*first)->Exec("START TRANSACTION; " + InsertCache("late")).has_value());
  ASSERT_TRUE(db->Exec(InsertCache("early")).has_value());
  auto ids = db->QueryValue("SELECT GROUP_CONCAT(id) FROM change_log");
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(ids->value_or(""), "2") << "the held row is not visible yet";

  ASSERT_TRUE(target.AwaitRemoved("early"));
  ASSERT_TRUE(follower->AwaitRounds(2, 20s));
  EXPECT_EQ(target.Removed("late"), 0);
  ASSERT_TRUE((*first)->Exec("COMMIT").has_value());
  ASSERT_TRUE(target.AwaitRemoved("late"));
  ASSERT_TRUE(follower->AwaitRounds(3, 20s));
  EXPECT_EQ(target.Removed("early"), 1);
  EXPECT_EQ(target.Removed("late"), 1);
  EXPECT_EQ(target.Clears(), 0);
}

TEST_F(FollowerTest, OwnChangesAndEndedSignInsAreWrittenForTheOthersOnly) {
  Recorder here, there;
  auto writer = Follow(here);
  auto reader = Follow(there);
  ASSERT_TRUE(writer && reader);

  // A change this server wrote and applied itself (the id its save reported). Told, and taken
  // in by a round, before the row commits, so that no read of the writer's comes first (it
  // would remove the keys once more: no harm, but not what this checks).
  writer->Applied(100);
  ASSERT_TRUE(writer->AwaitRounds(2, 20s));
  ASSERT_TRUE(db->Exec("INSERT INTO change_log (id, expires_at, kind, body) VALUES (100, NOW(6) + "
                       "INTERVAL 10 MINUTE, 'cache', '[\"own\"]')")
                  .has_value());
  const Change out{Change::Kind::kSignOut, {}, "owner", std::string(64, 'c'), 1'900'000'000};
  writer->Publish(out);
  ASSERT_TRUE(there.AwaitEnded(1));
  ASSERT_TRUE(there.AwaitRemoved("own"));
  EXPECT_EQ(there.Ended()[0].digest, out.digest);
  EXPECT_EQ(there.Ended()[0].name, "owner");
  ASSERT_TRUE(writer->AwaitRounds(2, 20s));
  EXPECT_EQ(writer->Pending(), 0u);
  EXPECT_TRUE(here.Ended().empty()) << "its own sign-out holds here already";
  EXPECT_EQ(here.Removed("own"), 0);
}

TEST_F(FollowerTest, AServerThatStartsReadsTheSignInsStillEndedAndNoOlderCacheChange) {
  const std::string old = "NOW(6) - INTERVAL 10 MINUTE";  // before the window
  ASSERT_TRUE(db->Exec(InsertCache("before", old)).has_value());
  ASSERT_TRUE(db->Exec("INSERT INTO change_log (created_at, expires_at, kind, body) VALUES (" +
                       old +
                       ", NOW(6) + INTERVAL 1 DAY, 'password', "
                       "'{\"name\":\"owner\",\"exp\":1900000000}'), (" +
                       old +
                       ", NOW(6) - INTERVAL 1 SECOND, 'signout', "
                       "'{\"digest\":\"ab\",\"name\":\"owner\",\"exp\":1}')")
                  .has_value());
  Recorder target;
  auto follower = Follow(target);
  ASSERT_TRUE(follower);
  // Read before Start returned: the password change still holds, the expired sign-out not.
  const auto ended = target.Ended();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].kind, Change::Kind::kPasswordChange);
  EXPECT_EQ(ended[0].exp, 1'900'000'000);
  ASSERT_TRUE(follower->AwaitRounds(2, 20s));
  EXPECT_EQ(target.Removed("before"), 0) << "its server had read the change already";
}

TEST_F(FollowerTest, ReadingNothingForLongerThanRowsStayClearsTheWholeCache) {
  std::atomic<std::chrono::steady_clock::duration> offset{};
  FollowerOptions options;
  options.now = [&] { return std::chrono::steady_clock::now() + offset.load(); };
  Recorder target;
  auto follower = Follow(target, options);
  ASSERT_TRUE(follower);
  ASSERT_TRUE(follower->AwaitRounds(1, 20s));

  struct Case {
    std::chrono::minutes away;
    int clears;
  };
  // Rows stay kKeep; each read goes kWindow back.
  const auto bound = std::chrono::duration_cast<std::chrono::minutes>(kKeep - kWindow);
  for (const Case c : {Case{bound - 1min, 0}, Case{bound, 1}}) {
    SCOPED_TRACE(c.away.count());
    ASSERT_TRUE(db->Exec("RENAME TABLE change_log TO change_log_away").has_value());
    ASSERT_TRUE(follower->AwaitRounds(2, 20s));
    offset = offset.load() + c.away;
    ASSERT_TRUE(db->Exec("RENAME TABLE change_log_away TO change_log").has_value());
    ASSERT_TRUE(follower->AwaitRounds(2, 20s));
    EXPECT_EQ(target.Clears(), c.clears);
  }
}

TEST(Follower, StartFailsWithoutTheTable) {
  auto scratch = ScratchDB::Create();
  ASSERT_TRUE(scratch.has_value()) << scratch.error().Text();
  auto handle = shared::db::NewDB(shared::db::NewConfig(
      tests::support::LoginOptions((*scratch)->Settings(), (*scratch)->Name())));
  ASSERT_TRUE(handle.has_value());
  Recorder target;
  auto f = Follower::Start(
      repository::InitChangeRepository(std::make_shared<service_provider::RepositoryDB>(*handle)),
      target);
  ASSERT_FALSE(f.has_value());
  EXPECT_TRUE(shared::db::IsMissingTableError(f.error())) << f.error().Text();
}

}  // namespace
}  // namespace folionet::internal::service::changes
