// The query operations against the real test database.

#include "shared/db/db.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <netinet/in.h>

#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "platform/base/unavailable.hpp"
#include "shared/db/conn.hpp"
#include "shared/db/run_blocking.hpp"
#include "shared/db/tx_context.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::shared::db {

// Covers the value types between them; Note is the one field that can hold NULL.
struct Item {
  std::int64_t ID = 0;
  std::string Name;
  std::optional<std::string> Note;
  TimePoint At{};
  bool Active = false;
  double Score = 0;
  std::uint8_t Small = 0;
};

// Stands outside the unnamed namespace, since a specialization belongs to the namespace of its
// template, and ahead of the first ListSink or OneSink of Item, which would otherwise be built
// without it.
template <>
struct Columns<Item> {
  static constexpr auto value =
      std::make_tuple(Column("id", &Item::ID), Column("name", &Item::Name),
                      Column("note", &Item::Note), Column("at", &Item::At),
                      Column("active", &Item::Active), Column("score", &Item::Score),
                      Column("small", &Item::Small));
};

namespace {

using namespace std::chrono_literals;
using platform::Context;
using tests::support::ScratchDB;

// DATETIME(6) keeps the microseconds that a plain DATETIME would lose, and UNSIGNED makes room for
// 200, above a signed TINYINT's 127.
constexpr const char* kTable =
    "CREATE TABLE item (id BIGINT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(200) NOT NULL,"
    " note TEXT NULL, at DATETIME(6) NOT NULL, active TINYINT(1) NOT NULL, score DOUBLE NOT NULL,"
    " small TINYINT UNSIGNED NOT NULL) ENGINE=InnoDB";

// Every test starts with a new database and an empty table, so the first insert gets id 1.
class DBTest : public testing::Test {
 protected:
  void SetUp() override {
    auto scratch = ScratchDB::Create();
    ASSERT_TRUE(scratch.has_value()) << scratch.error().Text();
    scratch_ = std::move(*scratch);
    ASSERT_TRUE(scratch_->Exec(kTable).has_value());
    auto db = NewDB(configFor(*scratch_));
    ASSERT_TRUE(db.has_value()) << db.error().Text();
    db_ = std::move(*db);
  }

  // `more` adds options to the test login, such as another host.
  static Config configFor(const ScratchDB& s, std::vector<ConfigOption> more = {}) {
    return NewConfig(tests::support::LoginOptions(s.Settings(), s.Name(), std::move(more)));
  }

  // The arguments follow the order of the column list in the statement. ID is left out: the server
  // assigns it.
  Result<ExecResult> insert(const Item& item) {
    Args args{Arg(item.Name), Arg(item.Note), Arg(item.At), Arg(item.Active), Arg(item.Score),
              Arg(item.Small)};
    return RunBlocking(db_->ExecContext(
        Context::Background(),
        "INSERT INTO item (name, note, at, active, score, small) VALUES (?, ?, ?, ?, ?, ?)",
        std::move(args)));
  }

  std::unique_ptr<ScratchDB> scratch_;
  std::shared_ptr<DB> db_;
};

TEST_F(DBTest, ValuesRoundTripAndInsertsReportIdAndRowsAffected) {
  // Mixes characters of one to four bytes; the last needs four, which MySQL's three-byte utf8
  // cannot hold.
  const std::string cyrillic = "Привет, мир — ёж 🦔";
  const TimePoint at = std::chrono::sys_days(std::chrono::year(2025) / 3 / 14) + 15h + 9min +
                       26s + 535897us;
  const Item first{0, cyrillic, std::nullopt, at, true, 2.5, 200};
  // The values at the other end: a note that is set, false, a negative score, zero, and a time one
  // day after the epoch.
  const Item second{0, "plain", std::string("note ✓"), TimePoint{} + 86400s, false, -1, 0};

  auto r1 = insert(first);
  ASSERT_TRUE(r1.has_value()) << r1.error().Text();
  EXPECT_EQ(r1->lastInsertId, 1);
  EXPECT_EQ(r1->rowsAffected, 1);
  auto r2 = insert(second);
  ASSERT_TRUE(r2.has_value());
  EXPECT_EQ(r2->lastInsertId, 2);

  std::vector<Item> items;
  ListSink<Item> sink(items);
  auto selected = RunBlocking(
      db_->SelectContext(Context::Background(), sink, "SELECT * FROM item ORDER BY id", {}));
  ASSERT_TRUE(selected.has_value()) << selected.error().Text();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].ID, 1);
  EXPECT_EQ(items[0].Name, cyrillic);  // byte for byte
  EXPECT_EQ(items[0].Note, std::nullopt);
  EXPECT_EQ(items[0].At, at);
  EXPECT_TRUE(items[0].Active);
  EXPECT_EQ(items[0].Score, 2.5);
  EXPECT_EQ(items[0].Small, 200);
  EXPECT_EQ(items[1].Note, std::optional<std::string>("note ✓"));
  EXPECT_EQ(items[1].At, TimePoint{} + 86400s);

  // Stored as utf8mb4 characters, not as bytes read in another character set.
  auto stored = scratch_->QueryValue("SELECT CHAR_LENGTH(name) FROM item WHERE id = 1");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, std::optional<std::string>("18"));
  // And read as UTC: the server holds the same wall-clock text.
  auto text = scratch_->QueryValue("SELECT CAST(at AS CHAR) FROM item WHERE id = 1");
  // The same moment as `at`, 15 h 9 min 26 s and 535897 µs; a session in another time zone or a
  // lost fraction would show here.
  EXPECT_EQ(*text, std::optional<std::string>("2025-03-14 15:09:26.535897"));

  // `id >= 1` meets both rows and neither name is "changed" yet, so the count is 2 whether matched
  // or altered rows are counted.
  Args args{Arg(std::string("changed")), Arg(std::int64_t{1})};
  auto updated = RunBlocking(db_->ExecContext(
      Context::Background(), "UPDATE item SET name = ? WHERE id >= ?", std::move(args)));
  ASSERT_TRUE(updated.has_value());
  EXPECT_EQ(updated->rowsAffected, 2);
}

TEST_F(DBTest, ArgumentsAreBoundInOrderAndNeverBecomeSQL) {
  // Pasted between quotes in SQL, this would end the string and add a condition; bound as an
  // argument it comes back as plain text.
  const std::string hostile = "x' OR '1'='1";
  Args args{Arg(hostile), Arg(std::int64_t{-7}), Arg(std::optional<std::string>())};
  std::string a;
  std::int64_t b = 0;
  // Starts out set, so that nullopt afterwards shows that Scan cleared it and did not just leave
  // it alone.
  std::optional<std::string> c = "set";
  auto row = RunBlocking(db_->QueryRowContext(Context::Background(), "SELECT ?, ?, ?", std::move(args)));
  ASSERT_TRUE(row.Scan(a, b, c).has_value());
  EXPECT_EQ(a, hostile);
  EXPECT_EQ(b, -7);
  EXPECT_EQ(c, std::nullopt);

  // One value for two "?": the mismatch is an error of its own, not a NULL for the second.
  Args tooFew{Arg(1)};
  auto wrong = RunBlocking(
      db_->ExecContext(Context::Background(), "SELECT ?, ?", std::move(tooFew)));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().Text(), "sql: expected 2 arguments, got 1");
}

TEST_F(DBTest, NoRowsIsItsOwnErrorThroughWrapsAndQueryErrorsComeFirst) {
  Item item;
  OneSink<Item> one(item);
  auto got = RunBlocking(
      db_->GetContext(Context::Background(), one, "SELECT * FROM item WHERE id = 42", {}));
  ASSERT_FALSE(got.has_value());
  // The kind of error must be recognisable both bare and under two layers of Wrap, since callers
  // add context on the way up.
  EXPECT_TRUE(IsNotFoundError(got.error()));
  EXPECT_TRUE(IsNotFoundError(platform::Wrap("get", platform::Wrap("repo", got.error()))));

  std::vector<Item> none;
  ListSink<Item> list(none);
  // For a list, no rows is a plain success with an empty result; only the single-row forms make it
  // an error.
  EXPECT_TRUE(RunBlocking(db_->SelectContext(Context::Background(), list,
                                             "SELECT * FROM item", {}))
                  .has_value());
  EXPECT_TRUE(none.empty());

  // The call itself shows nothing wrong; the missing row comes out of Scan.
  auto noRow = RunBlocking(
      db_->QueryRowContext(Context::Background(), "SELECT id FROM item WHERE id = 42", {}));
  std::int64_t id = 0;
  EXPECT_TRUE(IsNotFoundError(noRow.Scan(id).error()));

  // This query gives no row either, yet Scan must report why and not "not found". 1146 is the
  // server's code for a table that does not exist, 42S02 its SQLSTATE.
  auto bad = RunBlocking(
      db_->QueryRowContext(Context::Background(), "SELECT id FROM no_such_table", {}));
  const auto scanned = bad.Scan(id);
  ASSERT_FALSE(scanned.has_value());
  EXPECT_FALSE(IsNotFoundError(scanned.error()));
  EXPECT_TRUE(scanned.error().Text().starts_with("Error 1146 (42S02): ")) << scanned.error().Text();
}

TEST_F(DBTest, NullIntoAFieldThatIsNotOptionalFailsTheQuery) {
  Item item;
  OneSink<Item> one(item);
  // A row made without the table, as its name column is NOT NULL. `note` is NULL as well but
  // optional, so the error has to be about "name".
  auto got = RunBlocking(db_->GetContext(
      Context::Background(), one,
      "SELECT 1 AS id, NULL AS name, NULL AS note, NOW() AS at, 1 AS active, 0 AS score, 0 AS small",
      {}));
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().Text().find("\"name\""), std::string::npos) << got.error().Text();
}

TEST_F(DBTest, EverySessionIsUtf8mb4InUtcOverTcpEvenForLocalhost) {
  // "localhost" must not mean the Unix socket; the test server listens on loopback TCP only.
  auto viaName = NewDB(configFor(*scratch_, {WithHost("localhost")}));
  ASSERT_TRUE(viaName.has_value()) << viaName.error().Text();
  std::string charset, collation, zone;
  // Without a scope, @@ reads the session's value, so this shows what Open set on the very
  // connection that answers.
  auto row = RunBlocking((*viaName)->QueryRowContext(
      Context::Background(),
      "SELECT @@character_set_connection, @@collation_connection, @@time_zone", {}));
  ASSERT_TRUE(row.Scan(charset, collation, zone).has_value());
  EXPECT_EQ(charset, "utf8mb4");
  EXPECT_EQ(collation, "utf8mb4_general_ci");
  EXPECT_EQ(zone, "+00:00");
}

TEST_F(DBTest, AStatementPastItsDeadlineFailsAndItsConnectionIsNotReused) {
  const auto& s = scratch_->Settings();
  // Uses a Conn directly, because DB sets the deadline itself and does not show the connection's
  // state.
  MySQLDSN dsn{s.user, s.password, s.host, s.port, scratch_->Name(), true};
  RunBlocking([&]() -> boost::asio::awaitable<void> {
    auto conn = co_await Conn::Open(dsn, Clock::now() + kConnectTimeout);
    EXPECT_TRUE(conn.has_value());
    if (!conn) co_return;
    // 100 ms against a sleep of 5 s: the deadline passes long before the server answers.
    auto slept = co_await (*conn)->Execute("SELECT SLEEP(5)", {}, nullptr, nullptr,
                                           Clock::now() + 100ms);
    EXPECT_FALSE(slept.has_value());
    if (!slept) {
      EXPECT_NE(slept.error().Text().find("timed out"), std::string::npos);
    }
    // The answer to the SLEEP is still owed on this connection, so the next statement could take
    // it for its own.
    EXPECT_FALSE((*conn)->Usable());
  }());
}

TEST_F(DBTest, ATransactionTakesOneStatementAtATimeAndNoneOnceEnded) {
  using namespace boost::asio::experimental::awaitable_operators;
  RunBlocking([&]() -> boost::asio::awaitable<void> {
    const TxOptions options;
    auto tx = co_await db_->BeginTx(Context::Background(), options);
    EXPECT_TRUE(tx.has_value());
    if (!tx) co_return;
    // The context is what carries the transaction: DB::run looks it up there and uses its
    // connection.
    const Context inTx = detail::WithTx(Context::Background(), *tx);
    // Both start at once; the second finds the first still running on the connection.
    auto slow = db_->ExecContext(inTx, "DO SLEEP(0.2)", Args());
    auto second = db_->ExecContext(inTx, "DO 1", Args());
    // The awaitables start only here, in this order. A refusal is a returned Result and not an
    // exception, so && does not cancel the slow statement and gives both outcomes.
    auto [slept, refused] = co_await (std::move(slow) && std::move(second));
    EXPECT_TRUE(slept.has_value());
    EXPECT_FALSE(refused.has_value());
    if (!refused) {
      EXPECT_EQ(refused.error().Text(), "sql: transaction is busy");
    }

    // Accepted, because the slow statement cleared `busy` when it ended.
    auto committed = co_await tx->Commit();
    EXPECT_TRUE(committed.has_value());
    // The context still carries the ended transaction. The statement must fail, not run outside a
    // transaction on some other connection.
    auto after = co_await db_->ExecContext(inTx, "DO 1", Args());
    EXPECT_FALSE(after.has_value());
    if (!after) {
      EXPECT_TRUE(platform::Is(after.error(), ErrTxDone())) << after.error().Text();
    }
    // Ending it twice is refused locally, even with the other command.
    auto again = co_await tx->Rollback();
    EXPECT_FALSE(again.has_value());
    if (!again) {
      EXPECT_TRUE(platform::Is(again.error(), ErrTxDone())) << again.error().Text();
    }
  }());
}

TEST(Conn, ABlackholedPortHitsTheConnectDeadline) {
  // Listening but never accepting: the TCP handshake completes and the server never speaks.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so bind picks a free one, which getsockname reads back for the DSN.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 8), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);

  // The login values do not matter: in the MySQL protocol the server speaks first, so the client
  // is still waiting for the greeting when the 200 ms are over.
  MySQLDSN dsn{"u", "p", "127.0.0.1", ntohs(addr.sin_port), "d", true};
  auto conn = RunBlocking(Conn::Open(dsn, Clock::now() + 200ms));
  ::close(fd);
  ASSERT_FALSE(conn.has_value());
  // Not just any failure: running out of time while connecting has to be recognisable as
  // Unavailable.
  EXPECT_TRUE(platform::IsUnavailable(conn.error())) << conn.error().Text();
}

}  // namespace
}  // namespace folionet::shared::db
