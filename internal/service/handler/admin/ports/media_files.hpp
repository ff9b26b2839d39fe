#pragma once

// The media library's files: what an upload is, the sizes made of it, and their removal. All
// of it runs off the serving threads, on workers of the library's own with a bounded queue; a
// full queue is platform::Unavailable. An upload that is not taken is refused with
// platform::image::RefusedError (not an image, SVG, too many pixels, damaged), and nothing of
// it is kept.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "platform/base/error.hpp"

namespace folionet::internal::service::handler::admin {

// An upload that may be kept, as its header and bytes say.
struct MediaUpload {
  std::string hash;    // the first 32 hex digits of the bytes' SHA-256: the files' names
  std::string format;  // "jpg" or "png": the files' format beside WebP
  int width = 0;       // upright
  int height = 0;
};

class MediaFiles {
 public:
  virtual ~MediaFiles() = default;
  // The format by the bytes and the size from the header alone (nothing is decoded), the
  // pixel bound checked, and the hash.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<MediaUpload>> Inspect(
      std::shared_ptr<const std::string> bytes) const = 0;
  // Makes every size of the upload and writes the files not there yet, each under a name of
  // its own and renamed into place once whole; refused when the pixels do not decode, and
  // then nothing is written.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<void>> Keep(
      std::shared_ptr<const std::string> bytes, MediaUpload upload) const = 0;
  // Removes the files of an image; files already gone are no error.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<void>> Remove(
      MediaUpload image) const = 0;
};

}  // namespace folionet::internal::service::handler::admin
