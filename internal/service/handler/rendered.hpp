#pragma once

// Rendered pages kept beside the immutable data they were rendered from. A render that read
// nothing but its data (the views say so: it called no impure function such as now) gives the
// same bytes for the same data: a page whose data and sidebars are the very same objects as at
// its last such render is sent as those bytes, without rendering it again.
//
// A kept render is kept in three encodings, identity, brotli and gzip, compressed once when
// it is rendered; each answer follows the request's Accept-Encoding (with "Vary:
// Accept-Encoding") and carries the entity tag of its encoding, and a request whose
// If-None-Match names that tag gets 304 without a body. A render that no later request will
// be sent (its page data is not stored: a cache lifetime of zero, a key removed meanwhile)
// is kept in identity only, for the requests that share its fill, and never compressed. A
// render that is not kept goes out as it is, uncompressed and without a tag.

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/base/error.hpp"
#include "platform/http/ctx.hpp"
#include "platform/http/negotiate.hpp"
#include "platform/template/value.hpp"

namespace folionet::internal::service::handler {

// One render in every encoding it is kept in.
struct RenderCopies {
  struct Copy {
    std::shared_ptr<const std::string> body;  // null when this encoding is not kept
    std::string etag;                         // quoted
    // "Content-Encoding" (but for identity) and "ETag" as header lines.
    std::shared_ptr<const std::string> lines;
  };
  // By platform::http::Encoding: identity, gzip, brotli.
  std::array<Copy, 3> copies;

  [[nodiscard]] const Copy& Of(platform::http::Encoding e) const {
    return copies[static_cast<std::size_t>(e)];
  }
  // `html` and its entity tag; no encoded copy yet.
  [[nodiscard]] static RenderCopies Identity(std::shared_ptr<const std::string> html);
  // Adds the copy `encoded` of the identity bytes, when it is smaller than they are.
  void Add(platform::http::Encoding e, std::string encoded);
};

// The last render of one page data, with the objects besides the data that went into it.
// Safe from any thread: readers and the writer swap one immutable record.
class RenderedPage {
 public:
  using Sources = std::span<const std::shared_ptr<const void>>;

  // The render from exactly these `sources`, or null.
  [[nodiscard]] std::shared_ptr<const RenderCopies> Find(Sources sources) const;
  // Keeps `copies` as the render from `sources`, replacing the one kept before. The sources
  // are held, so their addresses cannot be taken by other objects while they are compared.
  void Keep(Sources sources, std::shared_ptr<const RenderCopies> copies) const;
  // The memory the kept render holds, every copy included; 0 with none.
  [[nodiscard]] std::size_t Bytes() const;
  // Marks the page data as not stored for later requests: its renders answer only the
  // requests that share its fill, so they are kept in identity only.
  void ServedOnce() const { once.store(true, std::memory_order_release); }
  [[nodiscard]] bool IsServedOnce() const { return once.load(std::memory_order_acquire); }

 private:
  struct Kept {
    std::vector<std::shared_ptr<const void>> sources;
    std::shared_ptr<const RenderCopies> copies;
  };
  mutable std::atomic<std::shared_ptr<const Kept>> kept;
  mutable std::atomic<bool> once{false};
};

// Answers with the render `page` keeps for `sources` in the encoding the request accepts, or
// 304 when its If-None-Match names that copy; false, answering nothing, when it keeps none.
[[nodiscard]] bool SendKept(platform::http::Ctx& c, const RenderedPage& page,
                            RenderedPage::Sources sources);

// Answers with template `name` in "_layout" rendered from `data`, and, when the views say it
// may be reused, keeps the render in `page` as the render from `sources`: with its
// compressed copies, or in identity only once `servedAgain` was false for the page (its data
// is not stored for later requests). The compression runs on a worker thread; when its queue
// is full the page is answered uncompressed and not kept.
[[nodiscard]] boost::asio::awaitable<platform::Result<void>> RenderAndKeep(
    platform::http::Ctx& c, const RenderedPage& page, std::string_view name,
    const platform::tmpl::Value& data, RenderedPage::Sources sources, bool servedAgain = true);

// SendKept, else RenderAndKeep.
[[nodiscard]] boost::asio::awaitable<platform::Result<void>> RenderPage(
    platform::http::Ctx& c, const RenderedPage& page, std::string_view name,
    const platform::tmpl::Value& data, RenderedPage::Sources sources = {});

}  // namespace folionet::internal::service::handler
