#pragma once

// The media library's files in one directory (MEDIA_PATH), made by libvips on workers of its
// own: every size of an image in its format and in WebP, named "HASH-WIDTH.EXT" after the
// upload's bytes. A file is written under a temporary name (beginning with ".", which the
// static files never serve) and linked into place once whole, never over a file already there:
// a crash leaves no half file, and a name never changes its content.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/service/handler/admin/ports/media_files.hpp"
#include "platform/async/offload.hpp"
#include "platform/base/error.hpp"

namespace folionet::internal::service::media {

struct Settings {
  std::string dir;
  std::uint64_t maxPixels = 40'000'000;
  // Images made at once, and uploads waiting beyond them before one is refused (503).
  unsigned workers = 2;
  std::size_t queue = 8;
  // The workers' priority below the serving threads', as nice(1) counts it.
  int niceness = 10;
};

class Library final : public handler::admin::MediaFiles {
 public:
  // Makes the directory when it is missing and checks that files can be written in it;
  // temporary files more than an hour old (left by a crash) are removed.
  [[nodiscard]] static platform::Result<std::unique_ptr<Library>> Open(Settings settings);

  // handler::admin::MediaFiles
  [[nodiscard]] boost::asio::awaitable<platform::Result<handler::admin::MediaUpload>> Inspect(
      std::shared_ptr<const std::string> bytes) const override;
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> Keep(
      std::shared_ptr<const std::string> bytes, handler::admin::MediaUpload upload) const override;
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> Remove(
      handler::admin::MediaUpload image) const override;

  // The names of an image's files in the directory, smallest first, each width's fallback
  // before its WebP (made up to 1600 px: platform::image::PageWidths).
  [[nodiscard]] static std::vector<std::string> FileNames(const handler::admin::MediaUpload& image);

 private:
  explicit Library(Settings settings);

  Settings settings_;
  std::unique_ptr<platform::async::Offload> pool_;
};

}  // namespace folionet::internal::service::media
