#pragma once

// Images from outside, made safe and cheap to serve, over libvips (its C interface): the
// format told by the bytes, the size read from the header before anything is decoded, and
// sizes made once, rotated upright by their EXIF orientation, in sRGB and with no metadata
// left (no EXIF, GPS, XMP, IPTC, ICC profile or text chunks). Each call stands alone and any
// thread may make it; decoding and encoding cost tens to hundreds of milliseconds of CPU a
// megapixel, so servers run MakeVariants off their serving threads. libvips runs each call on
// the calling thread only (no threads of its own), and keeps no cache of operations.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"

namespace folionet::platform::image {

enum class Format { kJpeg, kPng, kWebP, kGif };

// "jpg", "png", "webp", "gif".
[[nodiscard]] std::string_view Extension(Format f);
// "image/jpeg", "image/png", "image/webp", "image/gif".
[[nodiscard]] std::string_view MediaType(Format f);
// The format of an extension (without its dot, any case); false when it is none of these.
[[nodiscard]] bool FormatOfExtension(std::string_view ext, Format& f);

// Why an image is not taken. As<RefusedError>() finds it through wraps.
enum class Refusal {
  kNotAnImage,     // not JPEG, PNG, WebP or GIF by its bytes, whatever its name says
  kSvg,            // SVG, which can carry script
  kTooManyPixels,  // more pixels than the bound, by its header
  kCorrupt,        // truncated or damaged: the header or the pixels do not decode
};
struct RefusedError : ErrorDetail {
  explicit RefusedError(Refusal r) : why(r) {}
  Refusal why;
};
[[nodiscard]] Error Refused(Refusal why, std::string text);

// The format by the first bytes; refuses what is none of the four (SVG with kSvg).
[[nodiscard]] Result<Format> Sniff(std::string_view bytes);

struct Header {
  Format format = Format::kJpeg;
  // As stored, and as shown once turned upright by the EXIF orientation.
  int width = 0;
  int height = 0;
  int uprightWidth = 0;
  int uprightHeight = 0;
  bool alpha = false;
};

// Reads the header alone (no pixel is decoded, so the cost does not grow with the size the
// header declares) and refuses an image of more than `maxPixels` pixels. Of an animated GIF or
// WebP, the first frame.
[[nodiscard]] Result<Header> ReadHeader(std::string_view bytes, std::uint64_t maxPixels);

// The format the variants beside WebP are in: JPEG stays JPEG and PNG stays PNG; GIF becomes
// PNG, and WebP becomes PNG when it has alpha, else JPEG.
[[nodiscard]] Format FallbackFormat(const Header& h);

struct Variant {
  int width = 0;
  int height = 0;
  Format format = Format::kJpeg;
  std::string bytes;
};

struct Options {
  // Made when narrower than the upright image, which is made at its own width besides.
  std::vector<int> widths{480, 960, 1600};
  int jpegQuality = 82;
  int webpQuality = 80;
};

// The widths MakeVariants makes for an image `uprightWidth` wide, smallest first.
[[nodiscard]] std::vector<int> VariantWidths(int uprightWidth, const Options& options = {});

// Those of them that are made in WebP too, and that pages show: up to the largest of the
// options' widths. An image wider than that keeps its own width in its format alone, as the
// cleaned original.
[[nodiscard]] std::vector<int> PageWidths(int uprightWidth, const Options& options = {});

// Every width of VariantWidths in FallbackFormat, each of PageWidths in WebP after it, made
// from `bytes` whose header `h` is. Refuses (kCorrupt) pixels that do not decode whole. No
// variant carries metadata: each is checked for it (MetadataBlocks) before it is given back.
[[nodiscard]] Result<std::vector<Variant>> MakeVariants(std::string_view bytes, const Header& h,
                                                        const Options& options = {});

// The metadata blocks an encoded JPEG, PNG or WebP holds, by kind ("EXIF", "XMP", "IPTC",
// "ICC", "comment", "text"), in file order; empty for a clean file.
[[nodiscard]] std::vector<std::string> MetadataBlocks(std::string_view bytes, Format f);

// A WebP file without its EXIF, XMP and ICC chunks, and its header flags saying so.
[[nodiscard]] Result<std::string> StripWebPMetadata(std::string_view bytes);

}  // namespace folionet::platform::image
