#pragma once

// What the tests of several servers on one database share: an article and tags of their own,
// an owner who signs in, forms posted over real HTTP, and a load of cached pages from another
// loopback address that counts every answer that is not a 200.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "tests/http_client/http_client.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fixtures.hpp"

namespace folionet::tests::several {

using support::Fields;

// The owner (support::kOwner), an article of their own that is the newest of all (so in the
// feed and the lists) under the tag "shared", and another article under the tag "other", whose
// page no change here touches; spare tags for other writers.
inline const std::string kSetup = support::kOwner + R"sql(
INSERT INTO tag (id, tag, url) VALUES (1000, 'Shared', 'shared'), (1001, 'Other', 'other'),
  (1002, 'Third', 'third'), (1003, 'Spare 3', 'spare-3'), (1004, 'Spare 4', 'spare-4'),
  (1005, 'Spare 5', 'spare-5'), (1006, 'Spare 6', 'spare-6'), (1007, 'Spare 7', 'spare-7');
INSERT INTO article (id, url, publish_time, title, image, text, preview_text, meta_keywords,
                     meta_desc, is_active, language) VALUES
  (1000, 'shared-page', '2030-01-02 00:00:00', 'Original title', '/images/lantern.svg',
   '<p>Text</p>', 'Preview', '', '', TRUE, 1),
  (1001, 'other-page', '2030-01-01 00:00:00', 'Other article', '/images/lantern.svg',
   '<p>Text</p>', 'Preview', '', '', TRUE, 1);
INSERT INTO article_tag (article_id, tag_id) VALUES (1000, 1000), (1001, 1001);
)sql";

// The edit form of the shared article with `title` and the tags `tags`.
inline Fields SharedArticle(const std::string& title, const std::vector<int>& tags = {1000},
                            const std::string& url = "shared-page") {
  Fields f = support::ArticleForm(
      url, "ru", {{"title", title}, {"text", "<p>Text</p>"}, {"publish_time", "2030-01-02"}});
  for (const int t : tags) f.emplace_back("tag", std::to_string(t));
  return f;
}

// One request on a connection of its own, with the sign-in cookie when given.
inline HttpResponse Send(std::uint16_t port, const std::string& method, const std::string& path,
                         const std::string& cookie = {}, const std::string& body = {}) {
  HttpRequest r;
  r.method = method;
  r.path = path;
  r.body = body;
  r.readWait = std::chrono::seconds(40);
  if (!cookie.empty()) r.headers.push_back("Cookie: " + cookie);
  auto res = tests::Send(port, r);
  if (!res) throw std::runtime_error(res.error().Text());
  return *res;
}

// The owner's sign-in cookie from the server on `port`.
inline std::string SignIn(std::uint16_t port) {
  auto cookie = support::SignIn(port);
  if (!cookie) throw std::runtime_error(cookie.error().Text());
  return *cookie;
}

// Whether the page holds `text`.
inline bool Shows(std::uint16_t port, const std::string& path, const std::string& text) {
  const auto res = Send(port, "GET", path);
  return res.status == 200 && res.body.find(text) != std::string::npos;
}

// GETs of cached pages from 127.0.0.2, as a reader elsewhere would send them, on keep-alive
// connections, one thread per target, until Stop (at most two minutes or 500,000 requests).
class Load {
 public:
  struct Target {
    std::uint16_t port;
    std::string path;
  };
  explicit Load(std::vector<Target> targets) {
    for (Target& t : targets) {
      threads_.emplace_back([this, t = std::move(t)] { run(t); });
    }
  }
  ~Load() { Stop(); }

  // Stops the threads; the answers that were not 200 (none while the load runs well).
  std::uint64_t Stop() {
    stop_ = true;
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    return failed_;
  }
  [[nodiscard]] std::uint64_t Answered() const { return answered_; }
  [[nodiscard]] std::string FirstFailure() {
    const std::lock_guard lock(mu_);
    return firstFailure_;
  }

 private:
  void run(const Target& t) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    const std::string req = "GET " + t.path + " HTTP/1.1\r\nHost: blog.test\r\n\r\n";
    for (int sent = 0; !stop_ && sent < 500000 && std::chrono::steady_clock::now() < until;) {
      auto conn = Connection::OpenFrom("127.0.0.2", t.port);
      if (!conn) {
        ++sent;
        fail(conn.error().Text());
        continue;
      }
      while (!stop_ && sent < 500000) {
        ++sent;
        auto r = conn->Send(req);
        auto res = r ? conn->Read() : platform::Result<HttpResponse>(platform::Fail(r.error()));
        if (!res) {
          fail(t.path + ": " + res.error().Text());
          break;
        }
        if (res->status != 200) {
          fail(t.path + ": " + std::to_string(res->status));
          continue;
        }
        ++answered_;
      }
    }
  }
  void fail(const std::string& why) {
    ++failed_;
    const std::lock_guard lock(mu_);
    if (firstFailure_.empty()) firstFailure_ = why;
  }

  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> answered_{0};
  std::atomic<std::uint64_t> failed_{0};
  std::mutex mu_;
  std::string firstFailure_;
  std::vector<std::thread> threads_;
};

// How long until `done` holds (checked as Eventually does), or nullopt after its 20 s.
template <class F>
std::optional<std::chrono::milliseconds> TimeUntil(F done) {
  const auto start = std::chrono::steady_clock::now();
  if (!support::Eventually(done)) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

}  // namespace folionet::tests::several
