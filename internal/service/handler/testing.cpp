/*
 * Sets up a test application whose views record their input instead of producing HTML, and gives
 * tests ways to send requests and look at the outcome. SetUp installs the languages and a log file
 * before it builds the application over the shared views. Handle sends a request through that
 * application, a render lands in the views, and LastData and the log readers fetch what it left.
 * TearDown resets the process-wide language and logger state for the next test.
 */
#include "internal/service/handler/testing.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>

#include <fmt/format.h>

#include "internal/service/i18n/i18n.hpp"
#include "internal/service/i18n/testing.hpp"
#include "platform/http/testing.hpp"
#include "shared/logger/config.hpp"
#include "shared/logger/logger.hpp"
#include "tests/support/log_records.hpp"

namespace folionet::internal::service::handler::testing {

namespace tmpl = platform::tmpl;

bool SameAddress(std::string_view a, std::string_view b) {
  // Strips blanks at the end and nowhere else: "sql  " equals "SQL", but " sql" does not.
  auto trimmed = [](std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
  };
  a = trimmed(a);
  b = trimmed(b);
  // The sizes are compared first because this form of std::equal reads as many characters from b
  // as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Bytes of UTF-8 text can be negative as char, which std::tolower does not accept
           // without the cast.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

platform::Error Boom(std::string_view statement) {
  return platform::Wrap(std::string(statement), platform::Error("boom"));
}

platform::Result<std::string> RecordingViews::Render(std::string_view name, const std::any& binding,
                                                     std::string_view layout) const {
  // The pointer form of any_cast gives null for another type instead of throwing, so a wrong
  // binding comes back as an error.
  const auto* data = std::any_cast<tmpl::Value>(&binding);
  if (data == nullptr) return platform::Fail("binding is not a template value");
  std::lock_guard lock(mu);
  renders.push_back({std::string(name), std::string(layout), *data});
  // Counted after the push and under the same lock, so the first render is "#1" and no two renders
  // share a number.
  return fmt::format("{}#{}", name, renders.size());
}

std::string Text(const tmpl::Value& v, std::string_view path) {
  const tmpl::Value* at = &v;
  for (std::string_view rest = path; at != nullptr;) {
    const auto dot = rest.find('.');
    // For "form.Username" the first round finds "form" and the second "Username". Without a dot,
    // substr takes all that is left.
    at = at->Find(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return at == nullptr ? "<missing>" : std::string(at->AsText());
}

void HandlerTest::SetUp() {
  i18n::testing::InitRuEn();
  shared::logger::ResetForTesting();
  // The process id separates test programs running at once, the counter the tests within one
  // program.
  static std::atomic<int> counter{0};
  logPath = std::filesystem::temp_directory_path() /
            fmt::format("handler_test_{}_{}.log", ::getpid(), counter++);
  namespace logger = shared::logger;
  // A failure here returns from SetUp at once, leaving app null; the framework then skips the test
  // body.
  ASSERT_TRUE(logger::Init(
      logger::NewConfig({logger::WithFileLogEnabled(true), logger::WithFileLogLevel("INFO"),
                         logger::WithFilepath(logPath.string())})));
  platform::http::Config cfg;
  cfg.views = views;
  app = std::make_unique<platform::http::App>(cfg);
}

void HandlerTest::TearDown() {
  shared::logger::ResetForTesting();
  i18n::ResetForTesting();
  std::filesystem::remove(logPath);
}

platform::http::Response HandlerTest::Handle(
    std::string method, std::string target, std::string body, bool form,
    const std::map<std::string, std::string>& headers) const {
  platform::http::Request req;
  req.method = std::move(method);
  req.target = std::move(target);
  req.headers.set("Host", "blog.test");
  if (form) req.headers.set("Content-Type", "application/x-www-form-urlencoded");
  // Applied last, so a test can give its own Host or Content-Type.
  for (const auto& [name, value] : headers) req.headers.set(name, value);
  req.body = std::move(body);
  return platform::http::HandleNow(*app, std::move(req));
}

tmpl::Value HandlerTest::LastData() const {
  // The value is copied out under the lock that Render takes; with no render yet the result is an
  // empty value.
  std::lock_guard lock(views->mu);
  return views->renders.empty() ? tmpl::Value() : views->renders.back().data;
}

std::vector<nlohmann::json> HandlerTest::LogRecords() const {
  return tests::support::LogFileRecords(logPath);
}

std::vector<std::string> HandlerTest::Log() const {
  return tests::support::LevelsAndMessages(LogRecords());
}

std::vector<std::string> HandlerTest::Errors() const {
  return tests::support::Messages(LogRecords(), "ERROR");
}

}  // namespace folionet::internal::service::handler::testing
