// The reader's pages over real HTTP as browsers and caches fetch them: compressed as the
// request's Accept-Encoding allows, each encoding with its own entity tag, 304 for a tag the
// client already holds, and the new page for it once the owner has changed the article.

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/compress/compress.hpp"
#include "tests/http_client/http_client.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/site_server.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::tests {
namespace {

// 4,194,304, the limit handed to both decompressors.
constexpr std::size_t kLimit = 1 << 22;

// Tests of this fixture only send GET and HEAD, so they can share one server. The tests below that
// need another setting or edit an article start a site of their own.
class PageEncoding : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto site = support::StartDemoSite();
    // The helpers here throw instead of asserting, because an ASSERT cannot be used in a function
    // that returns a value; gtest reports the exception as a failure.
    if (!site) throw std::runtime_error(site.error().Text());
    database_ = std::move(site->db);
    server_ = std::move(site->server);
  }
  static void TearDownTestSuite() {
    // The server is stopped before its database is dropped.
    server_.reset();
    database_.reset();
  }

  // One request on a fresh connection, with `headers` ("Name: value" lines).
  static HttpResponse Fetch(const std::string& method, const std::string& path,
                            const std::string& headers = {}) {
    auto conn = Connection::Open(server_->port);
    if (!conn) throw std::runtime_error(conn.error().Text());
    // Each line in `headers` must end in \r\n itself, since the \r\n after it is the blank line
    // that closes the head. Empty `headers` leave just that blank line.
    const auto sent = conn->Send(
        fmt::format("{} {} HTTP/1.1\r\nHost: blog.test\r\n{}\r\n", method, path, headers));
    if (!sent) throw std::runtime_error(sent.error().Text());
    // An answer to HEAD may state the length of a body that does not follow, so the reader has to
    // be told not to wait for one.
    auto res = conn->Read(method == "HEAD");
    if (!res) throw std::runtime_error(method + " " + path + ": " + res.error().Text());
    return *res;
  }

  // The body as the identity bytes, decoded by its Content-Encoding.
  static std::string Decoded(const HttpResponse& res) {
    const std::string encoding = res.Header("content-encoding");
    // Starts as the body itself, so an answer without an encoding passes unchanged. A decoder that
    // fails empties it, which leads to the throw below.
    std::optional<std::string> out = res.body;
    if (encoding == "br") out = platform::compress::Unbrotli(res.body, kLimit);
    if (encoding == "gzip") out = platform::compress::Gunzip(res.body, kLimit);
    if (!out) throw std::runtime_error("a body that does not decode as " + encoding);
    return *out;
  }

  static inline std::unique_ptr<support::ScratchDB> database_;
  static inline std::unique_ptr<support::SiteServer> server_;
};

// The main page, an article and a tag page, in each language.
const std::vector<std::string> kPages{"/",
                                      "/en",
                                      "/article/kak-rabotayut-indeksy",
                                      "/en/article/how-database-indexes-work",
                                      "/tag/sql",
                                      "/en/tag/sql"};

TEST_F(PageEncoding, AcceptEncodingChoosesTheCopyAndEveryCopyDecodesToTheIdentityBytes) {
  struct Case {
    std::string acceptEncoding, encoding;
  };
  // At equal weight br wins over gzip, as in "gzip, deflate, br"; otherwise the higher q decides,
  // so gzip at 0.4 beats br at 0.2. Refusing br alone does not bring in gzip, which was not named.
  // Even "*;q=0" is answered with the plain page and not with an error. The empty case stands for
  // a request without the header.
  const std::vector<Case> cases{
      {"br", "br"},
      {"gzip", "gzip"},
      {"gzip, deflate, br", "br"},
      {"br;q=0", ""},
      {"br;q=0, gzip", "gzip"},
      {"gzip;q=0.4, br;q=0.2", "gzip"},
      {"identity", ""},
      {"*;q=0", ""},
      {"*", "br"},
      {"", ""},
  };
  for (const auto& page : kPages) {
    // The first request renders the page, the others are sent from the kept render.
    const HttpResponse identity = Fetch("GET", page);
    ASSERT_EQ(identity.status, 200) << page;
    // Large enough that the demand below, a compressed copy under half the size, is a fair one.
    ASSERT_GT(identity.body.size(), 1000U) << page;
    std::set<std::string> tags;
    for (const auto& c : cases) {
      SCOPED_TRACE(page + " with Accept-Encoding: " + c.acceptEncoding);
      // The empty case leaves the header out altogether instead of sending it with an empty value.
      const std::string header =
          c.acceptEncoding.empty() ? "" : "Accept-Encoding: " + c.acceptEncoding + "\r\n";
      const HttpResponse get = Fetch("GET", page, header);
      ASSERT_EQ(get.status, 200);
      EXPECT_EQ(get.Header("content-encoding"), c.encoding);
      EXPECT_NE(get.Header("vary").find("Accept-Encoding"), std::string::npos);
      EXPECT_EQ(get.Header("content-type"), "text/html; charset=utf-8");
      EXPECT_EQ(Decoded(get), identity.body);
      if (!c.encoding.empty()) {
        // For a plain page of 10,000 bytes the compressed copy has to stay under 5,000.
        EXPECT_LT(get.body.size(), identity.body.size() / 2);
      }
      const std::string etag = get.Header("etag");
      // A quote as the first character also rules out the weak form, which begins with W/.
      EXPECT_EQ(etag.front(), '"');
      EXPECT_EQ(etag.back(), '"');
      // Keeps the encoding and its tag as one text, so the set grows only when an encoding shows a
      // tag it has not shown before. The plain page has an empty encoding, so its text begins with
      // the space.
      tags.insert(c.encoding + " " + etag);

      // HEAD must choose the same copy as GET, down to the length of the compressed body.
      const HttpResponse head = Fetch("HEAD", page, header);
      EXPECT_EQ(head.status, 200);
      for (const char* name :
           {"content-encoding", "content-length", "content-type", "etag", "vary"}) {
        EXPECT_EQ(head.Header(name), get.Header(name)) << name;
      }
    }
    // One tag per encoding, the same for every request of that encoding.
    std::set<std::string> distinct;
    // Drops the encoding up to the first space and keeps the bare tag.
    for (const auto& t : tags) distinct.insert(t.substr(t.find(' ') + 1));
    // The two counts catch different errors. If one encoding's tag changed between requests,
    // `tags` would hold four or more; if gzip and br shared a tag, `tags` would still hold three
    // but `distinct` only two.
    EXPECT_EQ(tags.size(), 3U) << page;
    EXPECT_EQ(distinct.size(), 3U) << page;
  }
}

// First takes each encoding's tag from a full answer, then sends it back with the same
// Accept-Encoding, by GET and by HEAD.
TEST_F(PageEncoding, IfNoneMatchAnswers304WithoutABodyForEachEncodingsOwnTag) {
  for (const auto& page : kPages) {
    std::map<std::string, std::string> tagOf;
    for (const std::string encoding : {"identity", "gzip", "br"}) {
      const std::string accept = "Accept-Encoding: " + encoding + "\r\n";
      const HttpResponse first = Fetch("GET", page, accept);
      ASSERT_EQ(first.status, 200);
      tagOf[encoding] = first.Header("etag");
      for (const char* method : {"GET", "HEAD"}) {
        SCOPED_TRACE(fmt::format("{} {} in {}", method, page, encoding));
        const HttpResponse again =
            Fetch(method, page, accept + "If-None-Match: " + tagOf[encoding] + "\r\n");
        EXPECT_EQ(again.status, 304);
        EXPECT_EQ(again.body, "");
        // A 304 has no body, and the server does not state a length for it either, while the tag
        // and Vary are still sent.
        EXPECT_FALSE(again.Has("content-length"));
        EXPECT_EQ(again.Header("etag"), tagOf[encoding]);
        EXPECT_NE(again.Header("vary").find("Accept-Encoding"), std::string::npos);
      }
      // A list holding the tag, and the weak form of it, match as well.
      EXPECT_EQ(
          Fetch("GET", page, accept + "If-None-Match: \"other\", W/" + tagOf[encoding] + "\r\n")
              .status,
          304);
    }
    // Another encoding's tag is another representation: the whole page again.
    const HttpResponse other =
        Fetch("GET", page, "Accept-Encoding: br\r\nIf-None-Match: " + tagOf["gzip"] + "\r\n");
    // A 304 here would tell a client that takes only br to go on using a copy held in gzip.
    EXPECT_EQ(other.status, 200);
    EXPECT_EQ(other.Header("content-encoding"), "br");
    // A tag that matches no copy gets the page in full, here with no Accept-Encoding at all.
    EXPECT_EQ(Fetch("GET", page, "If-None-Match: \"0000\"\r\n").status, 200);
  }
}

// With a cache lifetime of zero no render is sent to a later request, so none is compressed:
// a client that takes br and gzip gets the identity bytes, with their tag and Vary as ever.
TEST(PageEncodingUncached, APageServedOnceGoesOutUncompressedWithItsTag) {
  // A site of its own, because the lifetime is set in the environment the server starts with.
  auto site = support::StartDemoSite({}, {{"CACHE_DEFAULT_EXPIRATION", "0"}});
  ASSERT_TRUE(site.has_value()) << site.error().Text();
  // Does what the fixture's Fetch does for GET, but against this test's own server.
  const auto fetch = [&](const std::string& path, const std::string& headers) {
    auto conn = Connection::Open(site->server->port);
    if (!conn) throw std::runtime_error(conn.error().Text());
    const auto sent =
        conn->Send(fmt::format("GET {} HTTP/1.1\r\nHost: blog.test\r\n{}\r\n", path, headers));
    if (!sent) throw std::runtime_error(sent.error().Text());
    auto res = conn->Read();
    if (!res) throw std::runtime_error(path + ": " + res.error().Text());
    return *res;
  };
  for (const auto& page : kPages) {
    SCOPED_TRACE(page);
    const HttpResponse identity = fetch(page, "");
    // Nothing is kept, so the two answers come from separate renders. Equal bodies and tags
    // therefore also require that a page renders to the same bytes each time.
    const HttpResponse accepting = fetch(page, "Accept-Encoding: gzip, deflate, br\r\n");
    ASSERT_EQ(accepting.status, 200);
    EXPECT_EQ(accepting.Header("content-encoding"), "");
    EXPECT_EQ(accepting.body, identity.body);
    EXPECT_NE(accepting.Header("vary").find("Accept-Encoding"), std::string::npos);
    const std::string etag = accepting.Header("etag");
    // Sixteen characters between two quotes.
    ASSERT_EQ(etag.size(), 18U);
    EXPECT_EQ(etag, identity.Header("etag"));
    // The plain page's tag matches even though the request takes br, since br is not on offer
    // here. The match is found without any kept render.
    EXPECT_EQ(fetch(page, "Accept-Encoding: br\r\nIf-None-Match: " + etag + "\r\n").status, 304);
  }
}

// Holds the tags of all three encodings, edits the article through the admin form, and then asks
// again with the old tags. A 304 at that point would leave readers with the old text.
TEST(PageEncodingAfterASave, ATagHeldBeforeTheOwnerEditsThePageGetsTheNewPage) {
  // The edit goes through the admin panel, so the site starts with the owner's account and the
  // sign-in settings.
  auto site = support::StartDemoSite(support::kOwner, support::SignInEnv());
  ASSERT_TRUE(site.has_value()) << site.error().Text();
  // Like Fetch, with a form body for POST; `headers` must again end each line in \r\n.
  const auto send = [&](const std::string& method, const std::string& path,
                        const std::string& headers, const std::string& body = {}) {
    auto conn = Connection::Open(site->server->port);
    if (!conn) throw std::runtime_error(conn.error().Text());
    std::string req = fmt::format("{} {} HTTP/1.1\r\nHost: blog.test\r\n{}", method, path, headers);
    if (method == "POST") {
      req += fmt::format(
          "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: {}\r\n", body.size());
    }
    if (auto r = conn->Send(req + "\r\n" + body); !r) throw std::runtime_error(r.error().Text());
    auto res = conn->Read();
    if (!res) throw std::runtime_error(res.error().Text());
    return *res;
  };
  const std::string page = "/article/kak-rabotayut-indeksy";
  std::map<std::string, std::string> tagOf;
  for (const std::string encoding : {"identity", "gzip", "br"}) {
    // Besides collecting the tags, these requests let the server keep its render of the old page,
    // so the checks at the end also show that saving replaces it.
    tagOf[encoding] = send("GET", page, "Accept-Encoding: " + encoding + "\r\n").Header("etag");
  }

  const auto cookie = support::SignIn(site->server->port);
  ASSERT_TRUE(cookie.has_value()) << cookie.error().Text();
  // The form sends the address unchanged, so the edited article stays at `page` and the old tags
  // are tried on the same path.
  const auto saved = send("POST", "/admin/article/edit/7", "Cookie: " + *cookie + "\r\n",
                          FormBody({{"title", "Индексы, заново"},
                                    {"image", "/images/covers/data.svg"},
                                    {"url", "kak-rabotayut-indeksy"},
                                    {"text", "<p>Новый текст</p>"},
                                    {"preview_text", "Превью"},
                                    {"meta_keywords", ""},
                                    {"meta_description", ""},
                                    {"is_active", "on"},
                                    {"publish_time", "2023-09-05"},
                                    {"language", "ru"}}));
  // Only a redirect means the article was saved; a refused form is answered with 200 and its
  // messages. Without the save the loop below would test the old page, so the test stops here.
  ASSERT_EQ(saved.status, 302) << saved.body;
  ASSERT_EQ(saved.Header("location"), "/admin");

  for (const auto& [encoding, tag] : tagOf) {
    SCOPED_TRACE(encoding);
    const HttpResponse res =
        send("GET", page, "Accept-Encoding: " + encoding + "\r\nIf-None-Match: " + tag + "\r\n");
    EXPECT_EQ(res.status, 200);
    EXPECT_NE(res.Header("etag"), tag);
    // A body that does not decode becomes an empty text, so the search below fails instead of the
    // test reading a missing value.
    const std::string html =
        encoding == "br"     ? platform::compress::Unbrotli(res.body, kLimit).value_or("")
        : encoding == "gzip" ? platform::compress::Gunzip(res.body, kLimit).value_or("")
                             : res.body;
    // A new tag alone would not prove that the page changed, so the saved text is looked for in
    // every encoding.
    EXPECT_NE(html.find("Новый текст"), std::string::npos);
  }
}

}  // namespace
}  // namespace folionet::tests
