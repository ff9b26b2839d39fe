#pragma once

// The media library under /admin/media: the page that lists its images (with the articles
// that use each, and snippets to paste), the upload of one or more files (field "file", in a
// multipart form), the list as JSON for the editor's picker, and the deletion of an image no
// article uses. Uploads are inspected, made and written off the serving threads (MediaFiles).

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "internal/service/handler/admin/ports/media_files.hpp"
#include "internal/service/handler/admin/ports/media_repository.hpp"
#include "internal/service/handler/admin/ports/transaction_manager.hpp"
#include "platform/base/error.hpp"
#include "platform/http/ctx.hpp"
#include "platform/http/handler.hpp"
#include "platform/template/value.hpp"

namespace folionet::internal::service::handler::admin {

class mediaPages {
 public:
  // `maxBytes`: the upload's body limit, and `maxPixels` the bound of one image, which the
  // page and the messages name.
  mediaPages(const TransactionManager& tm, const MediaRepository& mediaRepository,
             const MediaFiles& mediaFiles, std::uint64_t maxBytes, std::uint64_t maxPixels)
      : tm(tm),
        mediaRepository(mediaRepository),
        mediaFiles(mediaFiles),
        maxBytes(maxBytes),
        maxPixels(maxPixels) {}

  // Renders "admin/media": every image, newest first, with the articles that use it.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> library(
      platform::http::Ctx& c) const;
  // Every image as JSON: {"images": [{"id", "name", "width", "height", "src", "thumb", "html",
  // "markdown"}]}.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> list(platform::http::Ctx& c) const;
  // Each file of the field "file" in turn: refused with a message of its own (not an image,
  // SVG, too many pixels, damaged, the workers busy), found in the library already (the same
  // bytes), or made, written and added. All taken: a 302 to /admin/media with a notice; else
  // the library with a message per file. A client that accepts application/json (the editor's
  // script) gets {"files": [{"name", "ok", "message", "image"}]} instead. The workers' queue
  // full at the first file is a 503 with Retry-After.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> upload(platform::http::Ctx& c) const;
  // Deletes the image of the path's id unless an article uses it (then the library says which,
  // and nothing changes): its row in a transaction that first locks it, then its files. 404
  // for an id that names none.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> remove(platform::http::Ctx& c) const;

 private:
  // The library page, with the messages of an upload or the refusal of a deletion.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> render(
      platform::http::Ctx& c, platform::tmpl::Value messages, platform::tmpl::Value refused) const;

  const TransactionManager& tm;
  const MediaRepository& mediaRepository;
  const MediaFiles& mediaFiles;
  std::uint64_t maxBytes;
  std::uint64_t maxPixels;
};

struct MediaHandlers {
  platform::http::Handler library, list, upload, remove;
};

[[nodiscard]] MediaHandlers NewMediaHandlers(const TransactionManager& tm,
                                             const MediaRepository& mediaRepository,
                                             const MediaFiles& mediaFiles, std::uint64_t maxBytes,
                                             std::uint64_t maxPixels);

}  // namespace folionet::internal::service::handler::admin
