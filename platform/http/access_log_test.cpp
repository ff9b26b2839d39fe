// The access log over a real loopback socket: whole JSON lines under concurrent load, the
// records still buffered at stop, and a failing write that drops and counts.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/http/access_log.hpp"
#include "platform/http/app.hpp"
#include "platform/http/testing.hpp"
#include "tests/http_client/http_client.hpp"

namespace folionet::platform::http {
namespace {

using tests::Connection;

std::filesystem::path TempFile() {
  return std::filesystem::temp_directory_path() /
         fmt::format("access-log-{}-{}.log", ::getpid(),
                     std::chrono::steady_clock::now().time_since_epoch().count());
}

std::vector<std::string> Lines(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Answers every request with the target it saw, so the body length differs from request to
// request.
std::unique_ptr<App> EchoApp(std::shared_ptr<AccessLog> log) {
  Config cfg;
  cfg.threads = 2;
  cfg.accessLog = std::move(log);
  auto app = std::make_unique<App>(std::move(cfg));
  app->Use(Answer([](Ctx& c) { return c.SendString(std::string(c.OriginalURL())); }));
  return app;
}

TEST(AccessLogTest, EveryRequestIsOneWholeJsonLineUnderLoadAndTheLastAreWrittenAtStop) {
  const auto path = TempFile();
  // Small buffers go to the writer while the clients run; a flush interval longer than the
  // test leaves the rest for the flush at stop.
  AccessLog::Options options;
  options.flushSize = 2048;
  options.flushInterval = std::chrono::hours(1);
  auto log = AccessLog::Open(path.string(), options);
  ASSERT_TRUE(log.has_value()) << log.error().Text();
  auto app = EchoApp(*log);
  ServeInBackground served(*app);
  ASSERT_NE(served.Port(), 0);

  // Hostile targets: quotes, backslashes and raw bytes above 0x7F, which the parser lets in.
  const std::vector<std::string> odd = {R"(/p/"},"status":1,"x":")", R"(/p/a\b\\c)",
                                        "/p/caf\xE9?q=\xFF", "/p/%0A%22"};
  constexpr int kClients = 8;
  constexpr int kEach = 150;
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&, t] {
      auto conn = Connection::Open(served.Port());
      if (!conn) {
        ++failures;
        return;
      }
      for (int i = 0; i < kEach; ++i) {
        const std::string target =
            i % 10 == 0 ? odd[(i / 10) % odd.size()] : fmt::format("/p/{}/{}", t, i);
        const bool head = i % 7 == 3;
        if (!conn->Send(
                fmt::format("{} {} HTTP/1.1\r\nHost: x\r\n\r\n", head ? "HEAD" : "GET", target))) {
          ++failures;
          return;
        }
        auto res = conn->Read(head);
        if (!res || res->status != 200) ++failures;
      }
    });
  }
  for (auto& c : clients) c.join();
  ASSERT_EQ(failures.load(), 0);
  // A method the server does not know is answered before routing, and logged all the same.
  auto bad = Connection::Open(served.Port());
  ASSERT_TRUE(bad.has_value());
  ASSERT_TRUE(bad->Send("BREW /p/pot HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(bad->Read()->status, 400);
  ASSERT_TRUE(served.Stop().has_value());

  // Raw bytes above 0x7F read back as the code points of the same number.
  const auto decoded = [](std::string_view raw) {
    std::string out;
    for (const char ch : raw) {
      const auto u = static_cast<unsigned char>(ch);
      if (u < 0x80) {
        out.push_back(ch);
      } else {
        out.push_back(static_cast<char>(0xC0 | (u >> 6)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
      }
    }
    return out;
  };
  std::map<std::string, int> expected;  // "METHOD target" -> count
  for (int t = 0; t < kClients; ++t) {
    for (int i = 0; i < kEach; ++i) {
      const std::string target =
          i % 10 == 0 ? odd[(i / 10) % odd.size()] : fmt::format("/p/{}/{}", t, i);
      ++expected[fmt::format("{} {}", i % 7 == 3 ? "HEAD" : "GET", decoded(target))];
    }
  }
  ++expected["BREW /p/pot"];

  static const std::regex kTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}(Z|[+-]\d\d:\d\d))");
  std::map<std::string, int> seen;
  for (const std::string& line : Lines(path)) {
    const auto j = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << "not one JSON record: " << line;
    const std::string method = j.at("method");
    const std::string target = j.at("target");
    ++seen[method + " " + target];
    EXPECT_EQ(j.at("client"), "127.0.0.1");
    EXPECT_GE(j.at("duration_us").get<std::int64_t>(), 0);
    EXPECT_TRUE(std::regex_match(j.at("time").get<std::string>(), kTime)) << line;
    if (method == "BREW") {
      EXPECT_EQ(j.at("status"), 400);
      EXPECT_EQ(j.at("bytes"), std::string("Invalid http method").size());
    } else {
      EXPECT_EQ(j.at("status"), 200);
      // The echo's body is the target as sent; a HEAD answer sends none.
      const auto sent = static_cast<std::size_t>(
          std::count_if(target.begin(), target.end(), [](char ch) { return (ch & 0xC0) != 0x80; }));
      EXPECT_EQ(j.at("bytes").get<std::size_t>(), method == "HEAD" ? 0 : sent) << line;
    }
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ((*log)->Dropped(), 0U);
  std::filesystem::remove(path);
}

TEST(AccessLogTest, AFailingWriteDropsAndCountsTheRecordsAndServingGoesOn) {
  std::atomic<std::uint64_t> reported{0};
  AccessLog::Options options;
  options.flushInterval = std::chrono::hours(1);
  options.onDropped = [&](std::uint64_t n) { reported = n; };
  auto log = AccessLog::Open("/dev/full", options);  // every write fails with ENOSPC
  ASSERT_TRUE(log.has_value()) << log.error().Text();
  auto app = EchoApp(*log);
  ServeInBackground served(*app);
  ASSERT_NE(served.Port(), 0);

  auto conn = Connection::Open(served.Port());
  ASSERT_TRUE(conn.has_value());
  const auto get = [&](int i) {
    EXPECT_TRUE(conn->Send(fmt::format("GET /p/{} HTTP/1.1\r\nHost: x\r\n\r\n", i)));
    auto res = conn->Read();
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->status, 200);
  };
  // A request's record follows its answer: the answer to the next one on the connection
  // means the record is in.
  for (int i = 0; i <= 20; ++i) get(i);
  (*log)->Flush();
  EXPECT_GE((*log)->Dropped(), 20U);
  EXPECT_GE(reported.load(), 20U);
  get(21);  // still served on the same connection
  ASSERT_TRUE(served.Stop().has_value());
  EXPECT_EQ((*log)->Dropped(), 22U);
}

TEST(AccessLogTest, AFullBufferDropsAndCountsInsteadOfGrowing) {
  const auto path = TempFile();
  AccessLog::Options options;
  options.flushInterval = std::chrono::hours(1);
  options.bufferLimit = 1;  // one record, then full until the writer takes it
  auto log = AccessLog::Open(path.string(), options);
  ASSERT_TRUE(log.has_value());
  AccessLog::Record r;
  r.time = std::chrono::system_clock::now();
  r.method = "GET";
  r.target = "/";
  r.status = 200;
  for (int i = 0; i < 5; ++i) (*log)->Add(r);
  (*log)->Flush();
  (*log)->Add(r);
  (*log)->Flush();
  EXPECT_EQ(Lines(path).size(), 2U);
  EXPECT_EQ((*log)->Dropped(), 4U);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace folionet::platform::http
