/*
 * Checks how Init turns environment variables and a .env file in the working directory into a
 * Service, and how SiteBaseURL makes the site's address from one. Environment and working
 * directory belong to the whole process, so the fixture clears the first and moves into a fresh
 * directory before a test, and puts both back after it. A test sets variables or writes .env first
 * and calls Init afterwards, then compares either the getters or the text of the error, whose
 * wording is thereby fixed. The test of the example settings also runs a shell and systemd's
 * generator, so it needs both on the machine.
 */
#include "internal/service/config/config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/env/dotenv.hpp"

namespace folionet::internal::service::config {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The names the fixture clears and restores. A setting left out here would leak in from the
// environment of whoever runs the tests. ReadsEveryVariableIntoItsOwnSetting also gives each name
// the text "v-" plus itself, so a new numeric, boolean or duration setting needs a parsable value
// of its own there.
constexpr const char* kVariables[] = {
    "APP_PORT",
    "APP_STATIC_PATH",
    "APP_TEMPLATES_PATH",
    "SITE_URL",
    "APP_CONNECTIONS_PER_ADDRESS",
    "CORS_ALLOW_ORIGIN",
    "CORS_ALLOW_METHODS",
    "DB_DRIVER",
    "DB_HOST",
    "DB_PORT",
    "DB_NAME",
    "DB_USER",
    "DB_PASSWORD",
    "DB_MAX_OPEN_CONNS",
    "DB_MAX_IDLE_CONNS",
    "DB_MAX_OPEN_CONN_LIFETIME",
    "DB_MAX_IDLE_CONN_LIFETIME",
    "CACHE_DEFAULT_EXPIRATION",
    "CACHE_MAX_BYTES",
    "PAGE_SIZE",
    "SMTP_HOST",
    "SMTP_PORT",
    "SMTP_USER",
    "SMTP_PASSWORD",
    "JWT_SECRET_KEY",
    "JWT_LIFETIME",
    "JWT_COOKIE",
    "BASIC_AUTH_USER",
    "BASIC_AUTH_PASSWORD",
    "STATIC_VERSION",
    "STATIC_MAX_AGE",
    "STATIC_PRECOMPRESSED",
    "LOGGER_STDOUT_ENABLED",
    "LOGGER_STDOUT_LEVEL",
    "LOGGER_FILE_ENABLED",
    "LOGGER_FILE_LEVEL",
    "LOGGER_FILE_PATH",
    "LOGGER_EMAIL_ENABLED",
    "LOGGER_EMAIL_LEVEL",
    "LOGGER_EMAIL_SUBJECT",
    "LOGGER_EMAIL_RECIPIENT",
    "LOGIN_RATE_LIMITER_MAX_REQUESTS",
    "LOGIN_RATE_LIMITER_EXPIRATION",
    "TRUSTED_PROXIES",
    "ACCESS_LOG",
    "MEDIA_PATH",
    "MEDIA_MAX_BYTES",
    "MEDIA_MAX_PIXELS",
    "CHANGE_LOG",
};

// Each test runs in an empty scratch directory with none of the settings' variables set;
// the working directory and the variables' former values come back afterwards.
class InitTest : public ::testing::Test {
 protected:
  // The body of a test runs only if this ends without a fatal failure, but GoogleTest calls
  // TearDown either way.
  void SetUp() override {
    for (const char* name : kVariables) {
      // Copied before the unset, because the pointer from getenv need not outlive a change of the
      // environment. A variable set to empty text is saved too and comes back empty, not unset.
      if (const char* v = std::getenv(name)) saved_[name] = v;
      ::unsetenv(name);
    }
    oldCwd_ = std::filesystem::current_path();
    std::string tmpl = (std::filesystem::temp_directory_path() / "folionet_config_XXXXXX").string();
    // mkdtemp replaces the six X's in the buffer it is given, so it needs the writable string, and
    // the real name is known only after the call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // From here the relative ".env" of WriteDotEnv and the one Init looks for are the same file,
    // and no .env of the source tree can be picked up.
    std::filesystem::current_path(dir_);
  }

  // Leaves the directory before deleting it, so that the process is not left in a working
  // directory that no longer exists.
  void TearDown() override {
    std::filesystem::current_path(oldCwd_);
    std::filesystem::remove_all(dir_);
    // Cleared once more before restoring: the test, or Init loading a .env, may have set names
    // that were absent at the start, and saved_ holds nothing for those.
    for (const char* name : kVariables) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

  static void Set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // next call reads it. An earlier .env is truncated, which lets a loop write one file after
  // another.
  static void WriteDotEnv(const std::string& content) { std::ofstream(".env") << content; }

  // Former values by name; a name missing here was not set before the test.
  std::map<std::string, std::string> saved_;
  std::filesystem::path oldCwd_;
  std::filesystem::path dir_;
};

TEST_F(InitTest, ReadsEveryVariableIntoItsOwnSetting) {
  // Distinct values, so a variable wired to a neighbour's setting shows.
  for (const char* name : kVariables) Set(name, std::string("v-") + name);
  Set("CORS_ALLOW_ORIGIN", " https://a.example, https://b.example ");  // verbatim, untrimmed
  // Hexadecimal: 1·4096 + 15·256 + 9·16 = 8080. The numbers below also use the prefixes 0o (0o14
  // is 12) and 0b (0b101 is 5) and underscores between digits (1_3 is 13), so each accepted
  // spelling is met at least once.
  Set("APP_PORT", "0x1F90");
  Set("DB_PORT", "3307");
  Set("APP_CONNECTIONS_PER_ADDRESS", "300");
  Set("DB_MAX_OPEN_CONNS", "11");
  Set("DB_MAX_IDLE_CONNS", "0o14");
  Set("SMTP_PORT", "587");
  Set("STATIC_VERSION", "0b101");
  Set("STATIC_MAX_AGE", "720h");
  Set("STATIC_PRECOMPRESSED", "true");
  Set("LOGIN_RATE_LIMITER_MAX_REQUESTS", "1_3");
  Set("DB_MAX_OPEN_CONN_LIFETIME", "1m");
  Set("DB_MAX_IDLE_CONN_LIFETIME", "2m");
  Set("CACHE_DEFAULT_EXPIRATION", "3m");
  Set("CACHE_MAX_BYTES", "1_048_576");
  // One more than CACHE_MAX_BYTES, so that the two byte limits cannot be swapped unnoticed.
  Set("MEDIA_MAX_BYTES", "1048577");
  Set("MEDIA_MAX_PIXELS", "0x10");
  Set("PAGE_SIZE", "24");
  Set("JWT_LIFETIME", "90m");
  Set("LOGIN_RATE_LIMITER_EXPIRATION", "4m30s");
  // Together with "true", "0" and "True" this covers several boolean spellings; "yes" is refused
  // in a later test.
  Set("LOGGER_STDOUT_ENABLED", "T");
  Set("LOGGER_FILE_ENABLED", "0");
  Set("LOGGER_EMAIL_ENABLED", "True");

  const auto got = Init();
  // Stops the test on an error, since the next line dereferences the result.
  ASSERT_TRUE(got) << got.error().Text();
  const Service& s = *got;
  EXPECT_EQ(s.AppPort(), 8080);
  EXPECT_EQ(s.AppStaticPath(), "v-APP_STATIC_PATH");
  EXPECT_EQ(s.AppTemplatesPath(), "v-APP_TEMPLATES_PATH");
  EXPECT_EQ(s.SiteURL(), "v-SITE_URL");
  EXPECT_EQ(s.AppConnectionsPerAddress(), 300);
  EXPECT_EQ(s.CORSAllowOrigins(), " https://a.example, https://b.example ");
  EXPECT_EQ(s.CORSAllowMethods(), "v-CORS_ALLOW_METHODS");
  EXPECT_EQ(s.DBDriver(), "v-DB_DRIVER");
  EXPECT_EQ(s.DBHost(), "v-DB_HOST");
  EXPECT_EQ(s.DBPort(), 3307);
  EXPECT_EQ(s.DBName(), "v-DB_NAME");
  EXPECT_EQ(s.DBUser(), "v-DB_USER");
  EXPECT_EQ(s.DBPassword(), "v-DB_PASSWORD");
  EXPECT_EQ(s.DBMaxOpenConns(), 11);
  EXPECT_EQ(s.DBMaxIdleConns(), 12);
  EXPECT_EQ(s.DBMaxOpenConnLifetime(), 1min);
  EXPECT_EQ(s.DBMaxIdleConnLifetime(), 2min);
  EXPECT_EQ(s.CacheDefaultDuration(), 3min);
  EXPECT_EQ(s.CacheMaxBytes(), 1048576U);
  EXPECT_EQ(s.PageSize(), 24);
  EXPECT_EQ(s.SMTPHost(), "v-SMTP_HOST");
  EXPECT_EQ(s.SMTPPort(), 587);
  EXPECT_EQ(s.SMTPUser(), "v-SMTP_USER");
  EXPECT_EQ(s.SMTPPassword(), "v-SMTP_PASSWORD");
  EXPECT_EQ(s.JWTSecretKey(), "v-JWT_SECRET_KEY");
  EXPECT_EQ(s.JWTLifeTime(), 90min);
  EXPECT_EQ(s.JWTCookie(), "v-JWT_COOKIE");
  EXPECT_EQ(s.BasicAuthUser(), "v-BASIC_AUTH_USER");
  EXPECT_EQ(s.BasicAuthPassword(), "v-BASIC_AUTH_PASSWORD");
  EXPECT_EQ(s.StaticVersion(), 5);
  EXPECT_EQ(s.StaticMaxAge(), 720h);
  EXPECT_TRUE(s.StaticPrecompressed());
  EXPECT_TRUE(s.LoggerStdoutEnabled());
  EXPECT_EQ(s.LoggerStdoutLevel(), "v-LOGGER_STDOUT_LEVEL");
  EXPECT_FALSE(s.LoggerFileEnabled());
  EXPECT_EQ(s.LoggerFileLevel(), "v-LOGGER_FILE_LEVEL");
  EXPECT_EQ(s.LoggerFilePath(), "v-LOGGER_FILE_PATH");
  EXPECT_TRUE(s.LoggerEmailEnabled());
  EXPECT_EQ(s.LoggerEmailLevel(), "v-LOGGER_EMAIL_LEVEL");
  EXPECT_EQ(s.LoggerEmailSubject(), "v-LOGGER_EMAIL_SUBJECT");
  EXPECT_EQ(s.LoggerEmailRecipient(), "v-LOGGER_EMAIL_RECIPIENT");
  EXPECT_EQ(s.LoginRateLimiterMaxRequests(), 13);
  EXPECT_EQ(s.LoginRateLimiterExpiration(), 4min + 30s);
  EXPECT_EQ(s.TrustedProxies(), "v-TRUSTED_PROXIES");
  EXPECT_EQ(s.AccessLog(), "v-ACCESS_LOG");
  EXPECT_EQ(s.MediaPath(), "v-MEDIA_PATH");
  EXPECT_EQ(s.MediaMaxBytes(), 1048577U);
  EXPECT_EQ(s.MediaMaxPixels(), 16U);
  EXPECT_EQ(s.ChangeLog(), "v-CHANGE_LOG");
}

// Absent numbers and durations read as zero and absent text as empty. A variable that is set but
// empty is accepted for text, while for a number it is an error, as the DB_PORT case further down
// shows.
TEST_F(InitTest, AbsentVariablesGiveZeroValuesAndEmptyTextIsKept) {
  Set("DB_PASSWORD", "");
  // Zero is the one duration here written without a unit; "90" is refused for lacking one.
  Set("JWT_LIFETIME", "0");
  const auto got = Init();
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->AppPort(), 0);
  EXPECT_EQ(got->DBPort(), 0);
  EXPECT_EQ(got->DBPassword(), "");
  EXPECT_EQ(got->DBHost(), "");
  EXPECT_EQ(got->JWTLifeTime(), 0ns);
  EXPECT_EQ(got->CacheDefaultDuration(), 0ns);
  // 64 · 1,048,576 = 67,108,864 bytes.
  EXPECT_EQ(got->CacheMaxBytes(), std::uint64_t{64} << 20);  // the one setting with a default
  EXPECT_EQ(got->PageSize(), 0);
  EXPECT_FALSE(got->LoggerStdoutEnabled());
  // No library, and its bounds at their defaults for when there is one.
  EXPECT_EQ(got->MediaPath(), "");
  // 20 · 1,048,576 = 20,971,520 bytes.
  EXPECT_EQ(got->MediaMaxBytes(), std::uint64_t{20} << 20);
  EXPECT_EQ(got->MediaMaxPixels(), 40'000'000U);
}

// A name in both places takes the file's value, 9000 over 8000, and a name only in the file is
// read as well. The comment after the host is dropped together with the blank before it.
TEST_F(InitTest, DotEnvOverridesTheEnvironment) {
  Set("APP_PORT", "8000");
  WriteDotEnv("APP_PORT=9000\nDB_HOST=db.local # the database\n");
  const auto got = Init();
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->AppPort(), 9000);
  EXPECT_EQ(got->DBHost(), "db.local");
}

// One bad line, here a hyphen in a name or a quote that is never closed, discards the good lines
// too, yet Init still succeeds on the environment alone.
TEST_F(InitTest, MalformedDotEnvIsIgnoredWhole) {
  for (const std::string bad : {"DB-HOST=x", "DB_NAME=\"blog"}) {
    SCOPED_TRACE(bad);
    Set("APP_PORT", "8000");
    ::unsetenv("DB_USER");
    // The bad line comes last, so a reader that applied lines as it went would already have set
    // the port to 9000 and the user to blog.
    WriteDotEnv("APP_PORT=9000\nDB_USER=blog\n" + bad + "\n");
    const auto got = Init();
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->AppPort(), 8000);
    EXPECT_EQ(got->DBUser(), "");
    // Looks at the process environment itself: an ignored file must leave nothing behind there
    // either.
    EXPECT_EQ(std::getenv("DB_USER"), nullptr);
  }
}

// Each case sets a single variable, so the message can be compared whole. It tells text that is no
// number (-1 for an unsigned type, or nothing) from a number too big for its type (65536 is one
// above the 16-bit maximum).
TEST_F(InitTest, RejectedTextFailsNamingVariableFieldTextAndType) {
  const struct {
    const char* variable;
    std::string text;
    std::string message;  // after "process config: "
  } cases[] = {
      {"APP_PORT", "65536",
       "can't set field appPort from APP_PORT=\"65536\" as unsigned 16-bit integer: value out of "
       "range"},
      {"APP_PORT", "-1",
       "can't set field appPort from APP_PORT=\"-1\" as unsigned 16-bit integer: invalid syntax"},
      {"DB_PORT", "",
       "can't set field dbPort from DB_PORT=\"\" as unsigned 16-bit integer: invalid syntax"},
      {"LOGGER_FILE_ENABLED", "yes",
       "can't set field loggerFileEnabled from LOGGER_FILE_ENABLED=\"yes\" as boolean: invalid "
       "syntax"},
      {"JWT_LIFETIME", "90",
       "can't set field jwtLifeTime from JWT_LIFETIME=\"90\" as duration: missing unit in "
       "duration"},
      {"CACHE_DEFAULT_EXPIRATION", "5d",
       "can't set field cacheDefaultDuration from CACHE_DEFAULT_EXPIRATION=\"5d\" as duration: "
       "unknown unit \"d\" in duration"},
      {"CACHE_MAX_BYTES", "64MiB",
       "can't set field cacheMaxBytes from CACHE_MAX_BYTES=\"64MiB\" as unsigned 64-bit integer: "
       "invalid syntax"},
  };
  for (const auto& c : cases) {
    // The inner parentheses make a std::string first; two plain character pointers cannot be
    // added.
    SCOPED_TRACE(c.variable + ("=" + c.text));
    Set(c.variable, c.text);
    const auto got = Init();
    ::unsetenv(c.variable);
    // The variable is already unset by now, so a bad value cannot carry over into the next case
    // and be the one reported there.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "process config: " + c.message);
  }
}

// Neither the order of setting nor the source decides which failure is reported: DB_MAX_IDLE_CONNS
// is set second and still named alone, ahead of one variable set before it and one from .env.
TEST_F(InitTest, OnlyTheFirstFailingVariableIsNamed) {
  Set("LOGIN_RATE_LIMITER_EXPIRATION", "soon");
  Set("DB_MAX_IDLE_CONNS", "many");
  WriteDotEnv("LOGGER_EMAIL_ENABLED=maybe\n");
  const auto got = Init();
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().Text(), StartsWith("process config: "));
  EXPECT_THAT(got.error().Text(), HasSubstr("DB_MAX_IDLE_CONNS"));
  EXPECT_THAT(got.error().Text(), Not(HasSubstr("LOGGER_EMAIL_ENABLED")));
  EXPECT_THAT(got.error().Text(), Not(HasSubstr("LOGIN_RATE_LIMITER_EXPIRATION")));
}

// The standard output of `command`, run by /bin/sh.
std::string Output(const std::string& command) {
  std::string out;
  // If no pipe can be opened the result is empty text, which the callers' comparisons then report
  // as missing settings.
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  // Appended by count rather than as a C string, because the output of env -0 has NUL bytes inside
  // it.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The example settings are read three ways: by the server (its .env reader), by systemd (an
// EnvironmentFile= of the unit) and by a shell that sources them (set -a; . ./.env). All three
// must see the same names and values, and the server must convert every one.
TEST_F(InitTest, TheExampleSettingsReadAlikeInTheServerAShellAndSystemd) {
  // The scratch directory is empty, so the copy finds no file in its way; copy_file would fail on
  // an existing one.
  std::filesystem::copy_file(FOLIONET_SOURCE_DIR "/.env.example", ".env");
  std::ifstream in(".env");
  // The extra parentheses round the first argument keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto statements = platform::env::ParseDotEnv(text);
  ASSERT_TRUE(statements) << statements.error().Text();
  std::map<std::string, std::string> server;
  // A name given twice keeps its last value, as it would in a shell that sources the file.
  for (const auto& [name, value] : *statements) server[name] = value;
  // Guards against a file that parses to nothing, for which the comparisons below would have
  // nothing to compare.
  ASSERT_TRUE(server.contains("LOGGER_EMAIL_SUBJECT"));
  const auto got = Init();
  ASSERT_TRUE(got) << got.error().Text();
  for (const auto& [name, value] : server) {
    const char* loaded = std::getenv(name.c_str());
    // The "(unset)" text keeps a missing variable apart from one that is set but empty.
    EXPECT_EQ(loaded != nullptr ? loaded : "(unset)", value) << name;
  }

  // `env -0` ends each NAME=value with a NUL; the shell adds PWD of its own.
  std::map<std::string, std::string> shell;
  // env -i starts the shell with an empty environment, so what comes out is from the file or the
  // shell itself. Errors are merged into the output and thus appear in the failure text.
  const std::string sourced =
      Output("env -i /bin/sh -c 'set -a; . ./.env && exec /usr/bin/env -0' 2>&1");
  // For "A=1", NUL, "B=2", NUL the first entry spans 0 to 3 and the next search starts at 4. Text
  // after the last NUL is not taken as an entry.
  for (std::size_t at = 0, end; (end = sourced.find('\0', at)) != std::string::npos; at = end + 1) {
    const std::string_view entry(sourced.data() + at, end - at);
    // Splits at the first equals sign, so a value may contain more of them.
    const auto eq = entry.find('=');
    ASSERT_NE(eq, std::string_view::npos) << sourced;
    shell.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  shell.erase("PWD");
  EXPECT_EQ(shell, server) << sourced;

  // systemd's parser of environment files, as its environment.d generator runs it. Unlike an
  // EnvironmentFile=, which sets a name without a value to the empty text, the generator
  // passes over such a line, so only the names with a value are compared.
  const std::string generator =
      "/usr/lib/systemd/user-environment-generators/30-systemd-environment-d-generator";
  ASSERT_TRUE(std::filesystem::exists(generator)) << "systemd's " << generator << " is missing";
  std::filesystem::create_directories("config/environment.d");
  std::filesystem::copy_file(".env", "config/environment.d/50-folionet.conf");
  // The outer shell expands $PWD before env -i empties the environment, so the generator gets the
  // absolute path of the scratch configuration.
  const std::string printed =
      Output("env -i XDG_CONFIG_HOME=\"$PWD/config\" XDG_CONFIG_DIRS=/nonexistent " + generator +
             " 2>/dev/null");
  std::map<std::string, std::string> systemd, withValues;
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    // Names the example file does not have are passed over, so other variables the generator
    // prints do not upset the comparison.
    if (eq == std::string::npos || !server.contains(line.substr(0, eq))) continue;
    std::string value = line.substr(eq + 1);
    // It prints a value with blanks in double quotes.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      // The length check above matters for a value that is one lone quote, which is both first and
      // last character.
      value = value.substr(1, value.size() - 2);
    }
    systemd[line.substr(0, eq)] = value;
  }
  for (const auto& [name, value] : server) {
    if (!value.empty()) withValues[name] = value;
  }
  EXPECT_EQ(systemd, withValues) << printed;
}

TEST(SiteBaseURL, IsTheSettingWithoutATrailingSlashOrLocalhostAndThePort) {
  // Builds the Service from values directly, with only port and address filled in. No environment
  // is read, which is why this is a plain TEST without the fixture.
  const auto base = [](std::string url) {
    Service::Values v;
    v.appPort = 8080;
    v.siteURL = std::move(url);
    return SiteBaseURL(Service(std::move(v)));
  };
  // value_or turns an error into "?", so a wrong refusal shows as a mismatch instead of an access
  // to a value that is not there.
  EXPECT_EQ(base("").value_or("?"), "http://localhost:8080");
  EXPECT_EQ(base("https://blog.example/").value_or("?"), "https://blog.example");
  EXPECT_EQ(base("http://127.0.0.1:9000").value_or("?"), "http://127.0.0.1:9000");
  EXPECT_EQ(base("https://example.com/blog").value_or("?"), "https://example.com/blog");
  // In turn: no scheme, a scheme other than http and https, no host (twice), a query, a fragment,
  // and a blank, a quote and non-ASCII letters in the host.
  for (const char* bad : {"blog.example", "ftp://blog.example", "https://", "https:///x",
                          "https://a.example/?x=1", "https://a.example/#top", "https://a b.example",
                          "https://\"a.example", "https://тест.example"}) {
    SCOPED_TRACE(bad);
    const auto got = base(bad);
    ASSERT_FALSE(got.has_value());
    EXPECT_THAT(got.error().Text(), StartsWith("SITE_URL="));
  }
}

}  // namespace
}  // namespace folionet::internal::service::config
