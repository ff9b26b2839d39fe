// Bytes as they come off a connection: framed into requests as the server frames them (head,
// vetting, body, pipelined requests after it), each routed through an App like the site's
// and its answer's head written. The first byte sets the size of the reads.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/http.hpp>

#include "platform/http/app.hpp"
#include "platform/http/framing.hpp"
#include "platform/http/head.hpp"
#include "platform/http/testing.hpp"

namespace http = folionet::platform::http;
namespace bhttp = boost::beast::http;
using folionet::platform::Result;

namespace {

// The App's configuration and each request's parser both take these limits, so the two stay in
// step.
constexpr std::size_t kHeadLimit = 4096;
constexpr std::size_t kBodyLimit = 64 * 1024;

// Built on the first call and never deleted, so every input in the process shares one App.
const http::App& TheApp() {
  static const http::App* app = [] {
    http::Config config;
    config.headLimit = kHeadLimit;
    config.bodyLimit = kBodyLimit;
    auto* a = new http::App(config);
    a->Use(http::Answer([](http::Ctx& c) -> Result<void> {
      c.Vary("Accept-Encoding");
      return {};
    }));
    auto echo = http::Answer([](http::Ctx& c) -> Result<void> {
      std::string out(c.Path());
      for (const char* p : {"lang", "tag", "article", "id", "rest"}) {
        out += '|';
        out += c.Params(p);
      }
      out += c.Query("page");
      out += c.Cookies("jwt");
      return c.SendString(std::move(out));
    });
    // Client text reaches the response head from here: "name" goes into a cookie and a non-empty
    // "next" becomes the redirect target.
    auto form = http::Answer([](http::Ctx& c) -> Result<void> {
      const auto& f = c.ParseForm();
      if (!f) return folionet::platform::Fail(f.error());
      c.SetCookie({.name = "n", .value = f->Value("name")});
      if (!f->Value("next").empty()) return c.Redirect(f->Value("next"));
      return c.SendString(f->Value("password"));
    });
    a->Get("/", {echo});
    a->Get("/:lang<regex(^en$)>", {echo});
    a->Get("/:lang<regex(^en$)>/tag/:tag", {echo});
    a->Get("/:lang<regex(^en$)>/article/:article", {echo});
    a->Get("/tag/:tag", {echo});
    a->Get("/article/:article", {echo});
    auto admin = a->MakeGroup("/admin", {http::Answer([](http::Ctx& c) -> Result<void> {
                                // The login path passes without the cookie; otherwise its redirect
                                // would lead back to itself.
                                if (c.Cookies("jwt").empty() && c.Path() != "/admin/login")
                                  return c.Redirect("/admin/login");
                                return {};
                              })});
    admin.Get("/login", {echo});
    admin.Post("/login", {form});
    admin.Post("/article/edit/:id<int>", {form});
    admin.All("/tag/*", {echo});
    return a;
  }();
  return *app;
}

http::Response Run(boost::asio::awaitable<http::Response> work) {
  boost::asio::io_context ioc(1);
  auto answer = boost::asio::co_spawn(ioc, std::move(work), boost::asio::use_future);
  // Returns once the coroutine has finished and no work is left, so get() has its result ready, or
  // rethrows what the coroutine threw.
  ioc.run();
  return answer.get();
}

// Feeds from `wire` as the server's read loop does, less the socket: each read brings `step`
// more bytes, and what the parser leaves stays for the next feed.
boost::beast::error_code Read(http::Parser& parser, std::string_view& wire, std::size_t step,
                              bool toEnd) {
  // Counts the bytes at the front of wire that have arrived but are not consumed. With a step of 5
  // and 12 bytes the parser cannot use yet, it is offered 5, then 10, then 12.
  std::size_t avail = 0;
  for (;;) {
    if (avail > 0) {
      boost::beast::error_code ec;
      const std::size_t used = http::FeedParser(parser, wire.substr(0, avail), toEnd, ec);
      wire.remove_prefix(used);
      avail -= used;
      // Only need_more leads to another read; success, an empty code, returns here too.
      if (ec != bhttp::error::need_more) return ec;
    }
    if (avail == wire.size()) {  // the peer closed
      if (!toEnd) {
        // A head cut short is a partial message; an untouched parser with nothing left on the wire
        // is a plain end of stream.
        return parser.got_some() || !wire.empty() ? bhttp::error::partial_message
                                                  : bhttp::error::end_of_stream;
      }
      boost::beast::error_code ec;
      parser.put_eof(ec);
      if (ec) return ec;
      return parser.is_done() ? boost::beast::error_code{} : bhttp::error::partial_message;
    }
    avail = std::min(wire.size(), avail + step);
  }
}

// One request off the wire; false when the connection ends.
bool ServeOne(const http::App& app, std::string_view& wire, std::size_t step) {
  http::Parser parser;
  parser.HeadLimit(kHeadLimit);
  parser.body_limit(kBodyLimit);
  auto ec = Read(parser, wire, step, false);
  // Zero means no refusal. An error that maps to zero gets no answer: the connection just ends.
  int refusal = ec ? http::RefusalFor(ec) : http::VetHead(parser.get());
  if (ec && refusal == 0) return false;
  bool unread = false;
  if (refusal == 0 && !parser.is_done()) {
    const auto& msg = parser.get();
    // When no route takes the request, its body stays unread in wire, where it would pass for the
    // next request, so the connection has to end after the answer.
    unread = !app.Routes(msg.method_string(), http::OriginForm(msg.target()));
  }
  if (refusal == 0 && !parser.is_done() && !unread) {
    // The first read stops after the head, so it is vetted before the body is read; eager lets a
    // feed run on through the body.
    parser.eager(true);
    ec = Read(parser, wire, step, true);
    refusal = ec ? http::RefusalFor(ec) : 0;
    if (ec && refusal == 0) return false;
  }
  std::string head;
  if (refusal != 0) {
    http::Request req;
    // A failure before the head is complete is answered for a blank request, whose target then
    // becomes "/".
    if (parser.is_header_done()) req = http::ToRequest(parser.release(), "192.0.2.1");
    if (req.target.empty()) req.target = "/";
    const auto res = Run(app.HandleRefusal(refusal, std::move(req)));
    http::AppendResponseHead(head, res, 11, false, http::DateLine());
    return false;
  }
  auto msg = parser.release();
  if (unread) msg.body().clear();
  // Taken now because msg is moved from below.
  const bool keepAlive = msg.keep_alive();
  const unsigned version = msg.version();
  const auto res = http::HandleNow(app, http::ToRequest(std::move(msg), "192.0.2.1"));
  http::AppendResponseHead(head, res, version, keepAlive && !res.close && !unread,
                           http::DateLine());
  // The same condition as written into the head, so the connection does what the answer announced.
  return keepAlive && !res.close && !unread;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // A first byte of 0 delivers everything in one read, 1 to 255 that many bytes at a time. A step
  // of 0 would keep Read looping, as avail would never grow.
  const std::size_t step = data[0] == 0 ? size : data[0];
  std::string_view wire(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto& app = TheApp();
  // Each call consumes its request from the front of wire, so the next starts at the following
  // pipelined one, up to eight.
  for (int i = 0; i < 8 && !wire.empty() && ServeOne(app, wire, step); ++i) {
  }
  return 0;
}
