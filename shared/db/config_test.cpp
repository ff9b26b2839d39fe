// The checks, defaults, connection strings and limits that need no server.

#include "shared/db/config.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <netinet/in.h>

#include <gtest/gtest.h>

#include "shared/db/db.hpp"
#include "shared/db/mysql_dsn.hpp"
#include "shared/db/pool.hpp"

namespace folionet::shared::db {
namespace {

using namespace std::chrono_literals;

// Host is set twice, so "b" surviving shows that options run in vector order and overwrite one
// another. The open lifetime of 0ns and the idle lifetime nobody set must stay distinguishable,
// which is why both are read as optionals.
TEST(NewConfig, AppliesSettingsInOrderAndKeepsAZeroLifetimeAsPresent) {
  const Config c = NewConfig({WithHost("a"), WithPort(1), WithHost("b"),
                              WithMaxOpenConnLifetime(0ns), WithUsername("u")});
  EXPECT_EQ(c.Host(), "b");
  EXPECT_EQ(c.Port(), 1);
  EXPECT_EQ(c.Username(), "u");
  ASSERT_TRUE(c.MaxOpenConnLifetime().has_value());
  EXPECT_EQ(*c.MaxOpenConnLifetime(), 0ns);
  EXPECT_FALSE(c.MaxIdleConnLifetime().has_value());
}

// The cases pin the order of the checks: username, password, database name, then driver. With no
// options at all, three fields are missing and only the username is reported. The driver cases
// carry complete credentials so that they get past the earlier checks. "postgres" is refused here
// although ConnectionString can write a string for it, and "MySQL" is refused because letter case
// counts.
TEST(NewDB, ChecksTheConfigurationInOrderBeforeOpening) {
  struct Case {
    std::vector<ConfigOption> options;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{}, "empty username"},
      {{WithPassword("p"), WithDatabase("d")}, "empty username"},
      {{WithUsername("u"), WithDatabase("d")}, "empty password"},
      {{WithUsername("u"), WithPassword("p")}, "empty database name"},
      {{WithUsername("u"), WithPassword("secret"), WithDatabase("d"), WithDriver("postgres")},
       "open DB connection error: sql: unknown driver \"postgres\""},
      {{WithUsername("u"), WithPassword("secret"), WithDatabase("d"), WithDriver("MySQL")},
       "open DB connection error: sql: unknown driver \"MySQL\""},
      {{WithUsername("u"), WithPassword("secret"), WithDatabase("d"), WithDriver("sqlite3")},
       "open DB connection error: sql: unknown driver \"sqlite3\""},
  };
  for (const auto& c : cases) {
    auto db = NewDB(NewConfig(c.options));
    ASSERT_FALSE(db.has_value());
    EXPECT_EQ(db.error().Text(), c.error);
    // Only the missing-field errors are required to have no cause; nothing is asserted about the
    // cause of a driver error.
    if (c.error.starts_with("empty")) {
      EXPECT_EQ(db.error().Cause(), nullptr);
    }
  }
}

TEST(NewDB, PingFailureIsWrappedAndNeverShowsThePassword) {
  // A bound socket that does not listen: connecting is refused at once.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroing the struct leaves sin_port at 0, which makes bind pick a free port, so the test
  // depends on no fixed one.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // getsockname reads this as the buffer size and then writes the real address, with the chosen
  // port, back into addr.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);

  // The port comes back in network byte order, hence ntohs. The socket stays open until NewDB has
  // returned, so no other process can take the port and start listening on it meanwhile.
  auto db = NewDB(NewConfig({WithHost("127.0.0.1"), WithPort(ntohs(addr.sin_port)),
                             WithUsername("u"), WithPassword("pa@ss:word"),
                             WithDatabase("d")}));
  ::close(fd);
  ASSERT_FALSE(db.has_value());
  EXPECT_TRUE(db.error().Text().starts_with("DB ping error: Error 2002 ")) << db.error().Text();
  // Searching for the part before the colon also catches a password that was cut at its colon, not
  // just the whole one.
  EXPECT_EQ(db.error().Text().find("pa@ss"), std::string::npos);
}

// The second case puts the format's own separators into the user name and password and expects
// them back unescaped. In the last one the driver is set, so the default does not replace it, and
// it matches no known name.
TEST(ConnectionString, FollowsTheDriverAfterDefaults) {
  struct Case {
    std::vector<ConfigOption> options;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{WithUsername("u"), WithPassword("p"), WithDatabase("d")},
       "u:p@tcp(localhost:3306)/d?parseTime=true"},
      {{WithUsername("u@x"), WithPassword("p@:/?"), WithDatabase("d"), WithHost("db"),
        WithPort(3307), WithDriver("mysql")},
       "u@x:p@:/?@tcp(db:3307)/d?parseTime=true"},
      {{WithUsername("u"), WithPassword("p"), WithDatabase("d"), WithDriver("postgres")},
       "user=u password=p dbname=d host=localhost port=3306"},
      {{WithUsername("u"), WithPassword("p"), WithDatabase("d"), WithDriver("MySQL")}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConnectionString(WithDefaults(NewConfig(c.options))), c.want);
  }
}

// The first colon ends the user name, so only the password may hold one: "::@tcp(h:1)/d" is an
// empty user with the password ":". A password may even look like an address. In
// "u:a@tcp(evil:1)/x?@tcp(localhost:3306)/d" the later "@tcp(" is the real one, and the host must
// be localhost.
TEST(ParseMySQLDSN, ReadsBackAnyPasswordAndUserNamesWithoutColon) {
  struct Case {
    std::string user, password, host;
    std::uint16_t port;
    std::string dbname;
  };
  const std::vector<Case> cases = {
      {"folionet", "plain", "127.0.0.1", 3306, "blog"},
      {"us@er/?", "p@ss:w/rd?x=1&y", "db.example", 3307, "blog"},
      {"u", "a@tcp(evil:1)/x?", "localhost", 3306, "d"},
      {"u", "", "::1", 3306, "d"},
      {"", ":", "h", 1, "d"},
  };
  for (const auto& c : cases) {
    // An IPv6 host is bracketed so that its colons stay apart from the port's: "::1" is written as
    // "[::1]:3306" and must be read back without the brackets.
    const std::string host = c.host.find(':') != std::string::npos ? "[" + c.host + "]" : c.host;
    const std::string dsn = c.user + ":" + c.password + "@tcp(" + host + ":" +
                            std::to_string(c.port) + ")/" + c.dbname + "?parseTime=true";
    SCOPED_TRACE(dsn);
    auto parsed = ParseMySQLDSN(dsn);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
    EXPECT_EQ(parsed->user, c.user);
    EXPECT_EQ(parsed->password, c.password);
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_EQ(parsed->dbname, c.dbname);
    EXPECT_TRUE(parsed->parseTime);
  }
}

// The number after the last colon is the port for entries without their own. From
// "a,b:3307,[fd00::2]:3308,fd00::3:3306" the 3306 is split off first, then goes to a and fd00::3,
// while b and fd00::2 keep theirs. With a single entry, its own port wins: "a:3307:3306" gives
// 3307 in both `hosts` and `port`. With several, `host` keeps the list text and `port` the shared
// number.
TEST(ParseMySQLDSN, AHostListKeepsItsOrderAndEachEntrysPort) {
  struct Case {
    std::string address;  // between "tcp(" and ")/"
    std::vector<Endpoint> want;
    std::string host;  // what stays in `host`
    std::uint16_t port;
  };
  const std::vector<Case> cases = {
      // One host is what it was: host and port as written.
      {"db.example:3306", {{"db.example", 3306}}, "db.example", 3306},
      {"[::1]:3307", {{"::1", 3307}}, "::1", 3307},
      {"::1:3306", {{"::1", 3306}}, "::1", 3306},
      // DB_HOST "a:3307" with DB_PORT unset.
      {"a:3307:3306", {{"a", 3307}}, "a", 3307},
      {"a,b:3307,[fd00::2]:3308,fd00::3:3306",
       {{"a", 3306}, {"b", 3307}, {"fd00::2", 3308}, {"fd00::3", 3306}},
       "a,b:3307,[fd00::2]:3308,fd00::3",
       3306},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto parsed = ParseMySQLDSN("u:p@tcp(" + c.address + ")/d?parseTime=true");
    ASSERT_TRUE(parsed.has_value()) << parsed.error().Text();
    EXPECT_EQ(parsed->hosts, c.want);
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
  }
  // Every address ends in a valid shared port, so the refusal must come from one entry: an empty
  // name, port 0, an unclosed bracket, text after a bracket, or a port beyond 16 bits.
  for (const std::string bad :
       {"a,,b:3306", "a,b:0:3306", "a,[::1:3306", "a,[::1]x:3306", "a,b:99999:3306"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseMySQLDSN("u:secret@tcp(" + bad + ")/d").has_value());
  }
}

// Each string breaks one thing: the network, a missing port, port 0, the closing parenthesis, the
// value of parseTime, or a parameter that is not accepted. All carry the same password, so one
// search covers every error text.
TEST(ParseMySQLDSN, RejectsMalformedStringsWithoutEchoingThem) {
  for (const std::string dsn :
       {"u:secret@unix(/s)/d", "u:secret@tcp(h)/d", "u:secret@tcp(h:0)/d",
        "u:secret@tcp(h:3306/d", "u:secret@tcp(h:3306)/d?parseTime=yes",
        "u:secret@tcp(h:3306)/d?loc=Local"}) {
    SCOPED_TRACE(dsn);
    auto parsed = ParseMySQLDSN(dsn);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().Text().find("secret"), std::string::npos) << parsed.error().Text();
  }
}

// A zero in a case means that its setter is not called. An open maximum of 0 does not cap the idle
// one, so 0/5 keeps 5, while 3/5 comes down to 3 and 5/3 stays as given.
TEST(Pool, IdleMaximumNeverExceedsANonzeroOpenMaximum) {
  struct Case {
    int open, idle;
    bool idleFirst;
    std::size_t wantOpen, wantIdle;
  };
  const std::vector<Case> cases = {
      {0, 5, false, 0, 5},  // only the idle maximum is set
      {3, 5, false, 3, 3},
      {3, 5, true, 3, 3},   // whichever comes first
      {5, 3, false, 5, 3},
      {0, 0, false, 0, 2},  // nothing set: the default of 2 idle
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.open << "/" << c.idle << " idleFirst=" << c.idleFirst);
    auto pool = Pool::New(MySQLDSN{});
    // Both orders matter: with idle first, the later SetMaxOpenConns(3) has to lower an idle
    // maximum of 5 already in place; with open first, SetMaxIdleConns(5) has to be capped as it
    // arrives.
    if (c.idleFirst && c.idle != 0) pool->SetMaxIdleConns(c.idle);
    if (c.open != 0) pool->SetMaxOpenConns(c.open);
    if (!c.idleFirst && c.idle != 0) pool->SetMaxIdleConns(c.idle);
    EXPECT_EQ(pool->Stats().maxOpen, c.wantOpen);
    EXPECT_EQ(pool->Stats().maxIdle, c.wantIdle);
  }
}

}  // namespace
}  // namespace folionet::shared::db
