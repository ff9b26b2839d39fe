// The transaction manager against the real test database.

#include "shared/db/tx_manager.hpp"

#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shared/db/db.hpp"
#include "shared/db/run_blocking.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::shared::db {
namespace {

using boost::asio::awaitable;
using platform::Context;
using tests::support::ScratchDB;

// Gives each test a scratch database with an empty table t. The manager works through the pool in
// db_, while scratch_ is a separate way in, used to look at the data or change it from outside the
// transaction under test.
class TxManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    auto scratch = ScratchDB::Create();
    ASSERT_TRUE(scratch.has_value()) << scratch.error().Text();
    scratch_ = std::move(*scratch);
    ASSERT_TRUE(scratch_->Exec("CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, v TEXT) "
                               "ENGINE=InnoDB")
                    .has_value());
    auto db =
        NewDB(NewConfig(tests::support::LoginOptions(scratch_->Settings(), scratch_->Name())));
    ASSERT_TRUE(db.has_value()) << db.error().Text();
    db_ = std::move(*db);
    tm_ = NewTransactionManager(db_);
  }

  awaitable<Result<void>> insert(const Context& ctx, std::string v) {
    Args args{Arg(v)};
    auto r = co_await db_->ExecContext(ctx, "INSERT INTO t (v) VALUES (?)", std::move(args));
    if (!r) co_return Fail(r.error());
    co_return Result<void>{};
  }

  // MySQL's CONNECTION_ID() names the connection that ran the query, so equal ids show that two
  // queries shared one.
  awaitable<std::int64_t> connectionID(const Context& ctx) {
    std::int64_t id = -1;
    auto row = co_await db_->QueryRowContext(ctx, "SELECT CONNECTION_ID()", {});
    (void)row.Scan(id);
    co_return id;
  }

  // Counts through scratch_ and not through the pool, so the number covers what was committed, not
  // what a transaction still holds open. The count is text, and "?" stands for an absent value,
  // which matches no expected count.
  std::string rows() { return scratch_->QueryValue("SELECT COUNT(*) FROM t")->value_or("?"); }

  // Members are destroyed in reverse order: the manager and the pool are released before the
  // scratch database they use.
  std::unique_ptr<ScratchDB> scratch_;
  std::shared_ptr<DB> db_;
  std::shared_ptr<TxManager> tm_;
};

// The three runs share one table. The first leaves one row, so a count still at 1 after each later
// run proves that its insert was rolled back.
TEST_F(TxManagerTest, CommitsWorkThatSucceedsAndRollsBackWorkThatFailsOrThrows) {
  Work ok = [&](const Context& ctx) { return insert(ctx, "kept"); };
  EXPECT_TRUE(RunBlocking(tm_->ReadCommitted(Context::Background(), ok)).has_value());
  EXPECT_EQ(rows(), "1");

  Work fails = [&](const Context& ctx) -> awaitable<Result<void>> {
    auto r = co_await insert(ctx, "dropped");
    // EXPECT and not ASSERT inside the work: a failing ASSERT does a plain return, which a
    // coroutine may not contain.
    EXPECT_TRUE(r.has_value());
    co_return Fail("boom");
  };
  auto failed = RunBlocking(tm_->ReadCommitted(Context::Background(), fails));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "failed executing code inside transaction: boom");
  EXPECT_EQ(rows(), "1");

  Work throws = [&](const Context& ctx) -> awaitable<Result<void>> {
    auto r = co_await insert(ctx, "dropped");
    EXPECT_TRUE(r.has_value());
    throw std::runtime_error("kaboom");
  };
  auto panicked = RunBlocking(tm_->RepeatableRead(Context::Background(), throws));
  ASSERT_FALSE(panicked.has_value());
  EXPECT_EQ(panicked.error().Text(), "panic recovered: kaboom");
  // An exception becomes a new error made from its text, so there is no cause beneath it.
  EXPECT_EQ(panicked.error().Cause(), nullptr);
  EXPECT_EQ(rows(), "1");

  // The pool got its connections back clean: no transaction is left open on them.
  EXPECT_EQ(db_->Stats().open, db_->Stats().idle);
}

// The table is empty, so id 99 matches nothing and the work returns the no-rows error. The manager
// puts its own prefix in front, and IsNotFoundError must still find the error among the wrapped
// causes.
TEST_F(TxManagerTest, NoRowsStaysRecognisableThroughTheManagersWrapping) {
  Work missing = [&](const Context& ctx) -> awaitable<Result<void>> {
    std::int64_t id = 0;
    auto row = co_await db_->QueryRowContext(ctx, "SELECT id FROM t WHERE id = 99", {});
    co_return row.Scan(id);
  };
  auto r = RunBlocking(tm_->ReadCommitted(Context::Background(), missing));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(IsNotFoundError(r.error()));
}

// The inner work inserts a row and then fails. Had the manager begun a second transaction, that
// row would be rolled back and the connection ids would differ.
TEST_F(TxManagerTest, ANestedCallRunsDirectlyOnTheOuterTransaction) {
  std::int64_t outerID = 0, innerID = 0;
  Work inner = [&](const Context& ctx) -> awaitable<Result<void>> {
    innerID = co_await connectionID(ctx);
    auto r = co_await insert(ctx, "inner");
    EXPECT_TRUE(r.has_value());
    co_return Fail("inner failed");
  };
  Work outer = [&](const Context& ctx) -> awaitable<Result<void>> {
    outerID = co_await connectionID(ctx);
    auto r = co_await tm_->ReadCommitted(ctx, inner);
    // Unwrapped: the outer transaction decides.
    EXPECT_EQ(r.error().Text(), "inner failed");
    // The inner error is not passed on, so the outer work succeeds and both rows are committed.
    co_return co_await insert(ctx, "outer");
  };
  ASSERT_TRUE(RunBlocking(tm_->ReadCommitted(Context::Background(), outer)).has_value());
  EXPECT_EQ(outerID, innerID);
  EXPECT_EQ(rows(), "2");  // the outer transaction committed the inner work too
}

// With {3, 2, 3} the first two runs fail and the third commits, adding one row. With {3, 3, 3}
// each run is rolled back and no row is added. With 0 or -1 attempts the loop is never entered, so
// the work does not run.
TEST_F(TxManagerTest, SerializableCountsAttempts) {
  struct Case {
    int attempts;
    int failFirst;
    int wantRuns;
    std::string wantError;
  };
  const std::vector<Case> cases = {
      {3, 2, 3, ""},
      {3, 3, 3, "serialization error after 3 attempts"},
      {0, 0, 0, "serialization error after 0 attempts"},
      {-1, 0, 0, "serialization error after -1 attempts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.attempts << " attempts, " << c.failFirst << " failing");
    int runs = 0;
    Work work = [&](const Context& ctx) -> awaitable<Result<void>> {
      // Captured by reference, so the count carries over from one attempt to the next. The insert
      // comes before the chosen failure so that a failed attempt has a row to undo.
      ++runs;
      auto r = co_await insert(ctx, "try");
      EXPECT_TRUE(r.has_value());
      if (runs <= c.failFirst) co_return Fail("conflict");
      co_return Result<void>{};
    };
    // The cases share one table, so each compares with the count it started from.
    const std::string before = rows();
    auto r = RunBlocking(tm_->Serializable(Context::Background(), c.attempts, work));
    EXPECT_EQ(runs, c.wantRuns);
    EXPECT_EQ(r.has_value() ? "" : r.error().Text(), c.wantError);
    EXPECT_EQ(rows(), std::to_string(std::stoi(before) + (c.wantError.empty() ? 1 : 0)));
  }
}

TEST_F(TxManagerTest, IsolationLevelsBehaveAsNamed) {
  // A row committed by another session between two reads inside the transaction.
  for (const bool repeatable : {false, true}) {
    SCOPED_TRACE(repeatable ? "REPEATABLE READ" : "READ COMMITTED");
    // Both rounds use the same table, and the first leaves a row behind, while the reads below
    // expect to start from 0.
    ASSERT_TRUE(scratch_->Exec("DELETE FROM t").has_value());
    std::int64_t before = -1, after = -1;
    Work work = [&](const Context& ctx) -> awaitable<Result<void>> {
      // This read must come before the outside insert: under REPEATABLE READ, InnoDB takes its
      // snapshot at the first consistent read, not when the transaction begins.
      auto first = co_await db_->QueryRowContext(ctx, "SELECT COUNT(*) FROM t", {});
      EXPECT_TRUE(first.Scan(before).has_value());
      EXPECT_TRUE(scratch_->Exec("INSERT INTO t (v) VALUES ('other')").has_value());
      auto second = co_await db_->QueryRowContext(ctx, "SELECT COUNT(*) FROM t", {});
      EXPECT_TRUE(second.Scan(after).has_value());
      co_return Result<void>{};
    };
    auto r = RunBlocking(repeatable ? tm_->RepeatableRead(Context::Background(), work)
                                    : tm_->ReadCommitted(Context::Background(), work));
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(before, 0);
    // READ COMMITTED takes a new snapshot for each statement and sees the other session's row,
    // giving 1. REPEATABLE READ keeps the first snapshot and still counts 0.
    EXPECT_EQ(after, repeatable ? 0 : 1);
  }
}

TEST_F(TxManagerTest, FailedRollbackReplacesTheErrorAndFailedCommitIsReported) {
  // The transaction's connection is killed from another one, so that its end fails.
  for (const bool workFails : {true, false}) {
    SCOPED_TRACE(workFails ? "work fails" : "work succeeds");
    Work work = [&](const Context& ctx) -> awaitable<Result<void>> {
      auto r = co_await insert(ctx, "lost");
      EXPECT_TRUE(r.has_value());
      // Asked with the transaction's context, so this is the id of the connection that holds the
      // open transaction.
      const std::int64_t id = co_await connectionID(ctx);
      // The background context carries no transaction, so KILL goes out on another connection of
      // the pool while the transaction's own stays busy.
      auto killed = co_await db_->ExecContext(Context::Background(), fmt::format("KILL {}", id), {});
      EXPECT_TRUE(killed.has_value()) << killed.error().Text();
      if (workFails) co_return Fail("work error");
      co_return Result<void>{};
    };
    auto r = RunBlocking(tm_->ReadCommitted(Context::Background(), work));
    ASSERT_FALSE(r.has_value());
    const std::string text = r.error().Text();
    // Client library errors are numbered from 2000, so the prefix accepts any from 2000 to 2099,
    // such as 2013 for a connection lost during a query. Which one arrives is left open.
    EXPECT_TRUE(text.starts_with(workFails ? "transaction rollback: Error 20"
                                           : "transaction commit: Error 20"))
        << text;
    // The rollback error takes the place of the work's error, whose text must not appear at all.
    EXPECT_EQ(text.find("work error"), std::string::npos);
  }
  // The server rolls back the open transaction of a killed connection, so neither round leaves its
  // row.
  EXPECT_EQ(rows(), "0");
}

// A database whose BeginTx always fails. With it the test below needs no server and no fixture.
class FailingBegin final : public TxDB {
 public:
  awaitable<Result<Tx>> BeginTx(const Context&, TxOptions) override {
    co_return Fail("no connection");
  }
};

// The begin error comes back with the manager's prefix, and the flag stays false because the
// manager returns before it calls the work.
TEST(TxManager, ABeginFailureIsWrappedAndTheWorkNeverRuns) {
  TxManager tm(std::make_shared<FailingBegin>());
  bool ran = false;
  Work work = [&](const Context&) -> awaitable<Result<void>> {
    ran = true;
    co_return Result<void>{};
  };
  auto r = RunBlocking(tm.ReadCommitted(Context::Background(), work));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "begin transaction: no connection");
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace folionet::shared::db
