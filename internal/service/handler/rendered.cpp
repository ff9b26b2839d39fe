#include "internal/service/handler/rendered.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "platform/async/offload.hpp"
#include "platform/compress/compress.hpp"

namespace folionet::internal::service::handler {

namespace http = platform::http;

namespace {
constexpr std::string_view kHtml = "text/html; charset=utf-8";

// On a 9 KB article page, brotli 6 takes about 0.2 ms; 9 is 1% smaller for 40 times as long,
// 11 is 13% smaller for 55 times as long. Gzip 9 is as fast as 6 on pages this size.
constexpr int kBrotliQuality = 6;
constexpr int kGzipLevel = 9;

// Both copies of a page take about 0.4 ms, the time of a dozen requests: kept off the serving
// threads. One small pool for every page, never destroyed, so that no job queued at exit
// outlives it.
platform::async::Offload& CompressionPool() {
  static auto* pool = new platform::async::Offload(2, 256);
  return *pool;
}

// A strong tag from the identity bytes: FNV-1a over them.
std::string TagOf(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ULL;
  for (const char ch : bytes) {
    h ^= static_cast<unsigned char>(ch);
    h *= 1099511628211ULL;
  }
  return fmt::format("{:016x}", h);
}

std::shared_ptr<const std::string> LinesOf(http::Encoding e, std::string_view etag) {
  std::string lines;
  if (e != http::Encoding::kIdentity) {
    lines.append("Content-Encoding: ").append(http::EncodingName(e)).append("\r\n");
  }
  lines.append("ETag: ").append(etag).append("\r\n");
  return std::make_shared<const std::string>(std::move(lines));
}

void Send(http::Ctx& c, const RenderCopies& copies) {
  const RenderCopies::Copy& identity = copies.Of(http::Encoding::kIdentity);
  const http::Available available{.gzip = copies.Of(http::Encoding::kGzip).body != nullptr,
                                  .brotli = copies.Of(http::Encoding::kBrotli).body != nullptr};
  const RenderCopies::Copy& copy =
      copies.Of(http::ChooseEncoding(c.Get("Accept-Encoding"), available));
  c.Type(kHtml);
  c.Vary("Accept-Encoding");
  c.Res().fixedHeaders = copy.lines;
  if (const auto inm = c.Get("If-None-Match"); !inm.empty() && http::NoneMatchHit(inm, copy.etag)) {
    c.Status(304);
    (void)c.SendString({});
    return;
  }
  c.SendShared(copy.body ? copy.body : identity.body);
}

}  // namespace

RenderCopies RenderCopies::Identity(std::shared_ptr<const std::string> html) {
  RenderCopies r;
  Copy& identity = r.copies[static_cast<std::size_t>(http::Encoding::kIdentity)];
  identity.etag = "\"" + TagOf(*html) + "\"";
  identity.lines = LinesOf(http::Encoding::kIdentity, identity.etag);
  identity.body = std::move(html);
  return r;
}

void RenderCopies::Add(http::Encoding e, std::string encoded) {
  const Copy& identity = Of(http::Encoding::kIdentity);
  if (e == http::Encoding::kIdentity || encoded.size() >= identity.body->size()) return;
  Copy& copy = copies[static_cast<std::size_t>(e)];
  // The identity tag with the encoding: another representation, another tag.
  copy.etag = identity.etag;
  copy.etag.insert(copy.etag.size() - 1, e == http::Encoding::kBrotli ? "-br" : "-gz");
  copy.lines = LinesOf(e, copy.etag);
  copy.body = std::make_shared<const std::string>(std::move(encoded));
}

std::shared_ptr<const RenderCopies> RenderedPage::Find(Sources sources) const {
  const std::shared_ptr<const Kept> k = kept.load(std::memory_order_acquire);
  if (!k || k->sources.size() != sources.size()) return nullptr;
  const bool same =
      std::equal(sources.begin(), sources.end(), k->sources.begin(),
                 [](const std::shared_ptr<const void>& a, const std::shared_ptr<const void>& b) {
                   return a.get() == b.get();
                 });
  return same ? k->copies : nullptr;
}

void RenderedPage::Keep(Sources sources, std::shared_ptr<const RenderCopies> copies) const {
  kept.store(
      std::make_shared<const Kept>(Kept{{sources.begin(), sources.end()}, std::move(copies)}),
      std::memory_order_release);
}

std::size_t RenderedPage::Bytes() const {
  const std::shared_ptr<const Kept> k = kept.load(std::memory_order_acquire);
  if (!k) return 0;
  // Each shared allocation's counts and the allocator's own header.
  constexpr std::size_t kBlock = 2 * sizeof(void*) + 16;
  std::size_t n = kBlock + sizeof(Kept) + k->sources.capacity() * sizeof(k->sources[0]);
  if (!k->copies) return n;
  n += kBlock + sizeof(RenderCopies);
  for (const RenderCopies::Copy& copy : k->copies->copies) {
    if (copy.body) n += kBlock + sizeof(std::string) + copy.body->capacity();
    if (copy.lines) n += kBlock + sizeof(std::string) + copy.lines->capacity();
    n += copy.etag.capacity();
  }
  return n;
}

bool SendKept(http::Ctx& c, const RenderedPage& page, RenderedPage::Sources sources) {
  const auto copies = page.Find(sources);
  if (!copies) return false;
  Send(c, *copies);
  return true;
}

boost::asio::awaitable<platform::Result<void>> RenderPage(http::Ctx& c, const RenderedPage& page,
                                                          std::string_view name,
                                                          const platform::tmpl::Value& data,
                                                          RenderedPage::Sources sources) {
  if (SendKept(c, page, sources)) co_return platform::Result<void>();
  co_return co_await RenderAndKeep(c, page, name, data, sources);
}

boost::asio::awaitable<platform::Result<void>> RenderAndKeep(http::Ctx& c, const RenderedPage& page,
                                                             std::string_view name,
                                                             const platform::tmpl::Value& data,
                                                             RenderedPage::Sources sources,
                                                             bool servedAgain) {
  bool reusable = false;
  if (auto r = c.Render(name, data, "_layout", reusable); !r) co_return r;
  // Not kept, so not compressed: on the fly it would cost 0.6 to 4 times the CPU of the whole
  // request (brotli 1, gzip 1 on the 2.4 KB error page) to save about a kilobyte.
  if (!reusable) co_return platform::Result<void>();
  auto html = std::make_shared<const std::string>(std::move(c.Res().body));
  if (!servedAgain) page.ServedOnce();
  if (page.IsServedOnce()) {
    // Sent once (and to the requests sharing this fill): compressing it would cost several
    // times what the rest of the request does.
    auto copies = std::make_shared<const RenderCopies>(RenderCopies::Identity(std::move(html)));
    page.Keep(sources, copies);
    Send(c, *copies);
    co_return platform::Result<void>();
  }
  // The copies are made on the pool and only then shared, so they never change once kept.
  auto compress = [html] {
    RenderCopies copies = RenderCopies::Identity(html);
    if (auto br = platform::compress::Brotli(*html, kBrotliQuality)) {
      copies.Add(http::Encoding::kBrotli, std::move(*br));
    }
    if (auto gz = platform::compress::Gzip(*html, kGzipLevel)) {
      copies.Add(http::Encoding::kGzip, std::move(*gz));
    }
    return copies;
  };
  auto made = co_await CompressionPool().Run(std::move(compress));
  if (!made) {
    // A full queue: this answer goes out as it is, and the next request renders again.
    c.SendShared(std::move(html));
    co_return platform::Result<void>();
  }
  auto copies = std::make_shared<const RenderCopies>(std::move(*made));
  page.Keep(sources, copies);
  Send(c, *copies);
  co_return platform::Result<void>();
}

}  // namespace folionet::internal::service::handler
