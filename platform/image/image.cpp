#include "platform/image/image.hpp"

#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "platform/base/strings.hpp"

namespace folionet::platform::image {
namespace {

// --- libvips: set up once, images owned by unique_ptr ----------------------------------------

void InitVips() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (vips_init("folionet") != 0) return;  // every later call then fails with its message
    // A damaged file makes a warning per strip on standard error; its error comes back anyway.
    g_log_set_handler(
        "VIPS", G_LOG_LEVEL_WARNING, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {},
        nullptr);
    // Each call on its caller's thread alone: the caller's pool bounds the CPU that images
    // take, and its priority is theirs.
    vips_concurrency_set(1);
    // Nothing kept between calls: every upload is new, and a cached operation holds its pixels.
    vips_cache_set_max(0);
    // Only the loaders libvips itself counts as safe for input from outside.
    vips_block_untrusted_set(TRUE);
  });
}

struct Unref {
  void operator()(VipsImage* im) const { g_object_unref(im); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

// libvips's error buffer is shared by every thread: take it and leave it empty.
std::string VipsErrorText() {
  char* text = vips_error_buffer_copy();
  std::string out = text != nullptr ? std::string(text) : std::string();
  g_free(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  for (char& ch : out) {
    if (ch == '\n') ch = ' ';
  }
  return out;
}

Error Corrupt(std::string_view what) {
  return Refused(Refusal::kCorrupt, fmt::format("{}: {}", what, VipsErrorText()));
}

// The loader libvips took for the bytes, which must be the one the bytes' format names.
std::string_view ExpectedLoader(Format f) {
  switch (f) {
    case Format::kJpeg:
      return "jpegload_buffer";
    case Format::kPng:
      return "pngload_buffer";
    case Format::kWebP:
      return "webpload_buffer";
    case Format::kGif:
      return "gifload_buffer";
  }
  return {};
}

bool StartsWith(std::string_view bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && bytes.substr(0, magic.size()) == magic;
}

// An SVG document: markup whose first element is <svg>, after any prologue. Only a prefix
// is looked at: enough for a declaration, a doctype and comments.
bool LooksLikeSvg(std::string_view bytes) {
  if (StartsWith(bytes, "\xEF\xBB\xBF")) bytes.remove_prefix(3);
  while (!bytes.empty() && (bytes.front() == ' ' || bytes.front() == '\t' ||
                            bytes.front() == '\r' || bytes.front() == '\n')) {
    bytes.remove_prefix(1);
  }
  if (bytes.empty() || bytes.front() != '<') return false;
  const std::string head = platform::ToLower(bytes.substr(0, 4096));
  return head.find("<svg") != std::string::npos;
}

std::uint32_t Le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint32_t Be32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

void PutLe32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// --- metadata in the encoded files -----------------------------------------------------------

std::vector<std::string> JpegBlocks(std::string_view b) {
  std::vector<std::string> found;
  std::size_t at = 2;  // after SOI
  while (at + 4 <= b.size()) {
    if (static_cast<unsigned char>(b[at]) != 0xFF) break;
    const auto marker = static_cast<unsigned char>(b[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) break;  // the scan starts: no more headers
    const std::size_t length = static_cast<std::size_t>(static_cast<unsigned char>(b[at + 2]))
                                   << 8 |
                               static_cast<unsigned char>(b[at + 3]);
    const std::string_view body = b.substr(at + 4, length >= 2 ? length - 2 : 0);
    if (marker == 0xE1) {
      found.emplace_back(StartsWith(body, "Exif") ? "EXIF" : "XMP");
    } else if (marker == 0xED) {
      found.emplace_back("IPTC");
    } else if (marker == 0xE2 && StartsWith(body, "ICC_PROFILE")) {
      found.emplace_back("ICC");
    } else if (marker == 0xFE) {
      found.emplace_back("comment");
    } else if (marker >= 0xE3 && marker <= 0xEF) {
      found.emplace_back("APP");  // makers' blocks: nothing a browser needs
    }
    at += 2 + length;
  }
  return found;
}

std::vector<std::string> PngBlocks(std::string_view b) {
  std::vector<std::string> found;
  std::size_t at = 8;
  while (at + 12 <= b.size()) {
    const std::uint32_t length = Be32(b, at);
    const std::string_view type = b.substr(at + 4, 4);
    if (type == "eXIf") found.emplace_back("EXIF");
    if (type == "iCCP") found.emplace_back("ICC");
    if (type == "tEXt" || type == "zTXt" || type == "iTXt") {
      found.emplace_back(b.substr(at + 8, 17) == "XML:com.adobe.xmp" ? "XMP" : "text");
    }
    if (type == "IEND") break;
    at += 12 + static_cast<std::size_t>(length);
  }
  return found;
}

std::vector<std::string> WebPBlocks(std::string_view b) {
  std::vector<std::string> found;
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::string_view type = b.substr(at, 4);
    const std::uint32_t length = Le32(b, at + 4);
    if (type == "EXIF") found.emplace_back("EXIF");
    if (type == "XMP ") found.emplace_back("XMP");
    if (type == "ICCP") found.emplace_back("ICC");
    at += 8 + static_cast<std::size_t>(length) + (length & 1);
  }
  return found;
}

// --- making the variants ---------------------------------------------------------------------

// Every metadata field of `im` gone: EXIF (GPS among it), XMP, IPTC, the ICC profile, text
// chunks, the loader's notes. Only the header's own properties stay, which savers need.
void RemoveMetadata(VipsImage* im) {
  std::vector<std::string> names;
  vips_image_map(
      im,
      [](VipsImage*, const char* name, GValue*, void* a) -> void* {
        static_cast<std::vector<std::string>*>(a)->emplace_back(name);
        return nullptr;
      },
      &names);
  for (const auto& n : names) (void)vips_image_remove(im, n.c_str());  // false for properties
}

// The upright image at `width`, in sRGB (or grey) 8-bit, without metadata.
Result<Image> Sized(std::string_view bytes, int width) {
  VipsImage* raw = nullptr;
  // The buffer is only read; libvips's interface is not const. Its own fail_on does not
  // reach the loader in 8.14 (a truncated JPEG came out grey at the bottom): the loader's
  // option string does.
  if (vips_thumbnail_buffer(const_cast<char*>(bytes.data()), bytes.size(), &raw, width, "height",
                            VIPS_MAX_COORD, "size", VIPS_SIZE_DOWN, "option_string",
                            "fail_on=error", nullptr) != 0) {
    return Fail(Corrupt("decode"));
  }
  Image im(raw);
  // An embedded profile is taken into sRGB and then dropped with the other metadata.
  if (vips_image_get_typeof(im.get(), VIPS_META_ICC_NAME) != 0) {
    VipsImage* out = nullptr;
    if (vips_icc_transform(im.get(), &out, "srgb", "embedded", TRUE, nullptr) == 0) {
      im.reset(out);
    } else {
      (void)VipsErrorText();  // a profile that does not load: the pixels as they are
    }
  }
  const VipsInterpretation want =
      im->Type == VIPS_INTERPRETATION_B_W || im->Type == VIPS_INTERPRETATION_GREY16
          ? VIPS_INTERPRETATION_B_W
          : VIPS_INTERPRETATION_sRGB;
  if (im->Type != want || im->BandFmt != VIPS_FORMAT_UCHAR) {
    VipsImage* out = nullptr;
    if (vips_colourspace(im.get(), &out, want, nullptr) != 0) return Fail(Corrupt("colour"));
    im.reset(out);
    if (im->BandFmt != VIPS_FORMAT_UCHAR) {
      if (vips_cast_uchar(im.get(), &out, nullptr) != 0) return Fail(Corrupt("colour"));
      im.reset(out);
    }
  }
  // A copy of its own, so that removing fields touches no image another holds.
  VipsImage* copy = nullptr;
  if (vips_copy(im.get(), &copy, nullptr) != 0) return Fail(Corrupt("copy"));
  Image clean(copy);
  RemoveMetadata(clean.get());
  return clean;
}

Result<std::string> Save(VipsImage* im, Format f, const Options& o) {
  void* buf = nullptr;
  std::size_t len = 0;
  int r = -1;
  switch (f) {
    case Format::kJpeg:
      r = vips_jpegsave_buffer(im, &buf, &len, "Q", o.jpegQuality, "strip", TRUE, "optimize_coding",
                               TRUE, nullptr);
      break;
    case Format::kPng:
      r = vips_pngsave_buffer(im, &buf, &len, "strip", TRUE, nullptr);
      break;
    case Format::kWebP:
      r = vips_webpsave_buffer(im, &buf, &len, "Q", o.webpQuality, "strip", TRUE, nullptr);
      break;
    case Format::kGif:
      break;
  }
  if (r != 0) return Fail(Corrupt(fmt::format("encode {}", Extension(f))));
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  // libvips's WebP writer makes a small EXIF of its own, strip or not.
  if (f == Format::kWebP) {
    auto stripped = StripWebPMetadata(out);
    if (!stripped) return Fail(stripped.error());
    out = std::move(*stripped);
  }
  if (const auto left = MetadataBlocks(out, f); !left.empty()) {
    return Fail(fmt::format("metadata left in the {} variant: {}", Extension(f), left.front()));
  }
  return out;
}

}  // namespace

std::string_view Extension(Format f) {
  switch (f) {
    case Format::kJpeg:
      return "jpg";
    case Format::kPng:
      return "png";
    case Format::kWebP:
      return "webp";
    case Format::kGif:
      return "gif";
  }
  return {};
}

std::string_view MediaType(Format f) {
  switch (f) {
    case Format::kJpeg:
      return "image/jpeg";
    case Format::kPng:
      return "image/png";
    case Format::kWebP:
      return "image/webp";
    case Format::kGif:
      return "image/gif";
  }
  return {};
}

bool FormatOfExtension(std::string_view ext, Format& f) {
  const std::string e = platform::ToLower(ext);
  if (e == "jpg" || e == "jpeg") {
    f = Format::kJpeg;
  } else if (e == "png") {
    f = Format::kPng;
  } else if (e == "webp") {
    f = Format::kWebP;
  } else if (e == "gif") {
    f = Format::kGif;
  } else {
    return false;
  }
  return true;
}

Error Refused(Refusal why, std::string text) {
  return Error::WithDetail(std::move(text), RefusedError(why));
}

Result<Format> Sniff(std::string_view bytes) {
  if (StartsWith(bytes, "\xFF\xD8\xFF")) return Format::kJpeg;
  if (StartsWith(bytes, "\x89PNG\r\n\x1A\n")) return Format::kPng;
  if (StartsWith(bytes, "GIF87a") || StartsWith(bytes, "GIF89a")) return Format::kGif;
  if (bytes.size() >= 12 && StartsWith(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP") {
    return Format::kWebP;
  }
  if (LooksLikeSvg(bytes)) return Fail(Refused(Refusal::kSvg, "an SVG image"));
  return Fail(Refused(Refusal::kNotAnImage, "not a JPEG, PNG, WebP or GIF image"));
}

Result<Header> ReadHeader(std::string_view bytes, std::uint64_t maxPixels) {
  auto format = Sniff(bytes);
  if (!format) return Fail(format.error());
  InitVips();
  // Lazy: the loader reads the header here and would decode only when pixels are asked for.
  Image im(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", "access",
                                      VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_ERROR,
                                      nullptr));
  if (!im) return Fail(Corrupt("header"));
  const char* loader = nullptr;
  if (vips_image_get_string(im.get(), VIPS_META_LOADER, &loader) != 0 || loader == nullptr ||
      std::string_view(loader) != ExpectedLoader(*format)) {
    (void)VipsErrorText();
    return Fail(Refused(Refusal::kNotAnImage, "not read as the format its bytes name"));
  }
  Header h;
  h.format = *format;
  h.width = im->Xsize;
  h.height = vips_image_get_page_height(im.get());
  h.alpha = vips_image_hasalpha(im.get()) != 0;
  int orientation = 1;
  if (vips_image_get_typeof(im.get(), VIPS_META_ORIENTATION) != 0) {
    (void)vips_image_get_int(im.get(), VIPS_META_ORIENTATION, &orientation);
  }
  const bool turned = orientation >= 5 && orientation <= 8;
  h.uprightWidth = turned ? h.height : h.width;
  h.uprightHeight = turned ? h.width : h.height;
  const std::uint64_t pixels = static_cast<std::uint64_t>(h.width) * h.height;
  if (h.width <= 0 || h.height <= 0) return Fail(Refused(Refusal::kCorrupt, "no pixels"));
  if (pixels > maxPixels) {
    return Fail(Refused(Refusal::kTooManyPixels,
                        fmt::format("{} x {} pixels, over {}", h.width, h.height, maxPixels)));
  }
  return h;
}

Format FallbackFormat(const Header& h) {
  switch (h.format) {
    case Format::kJpeg:
      return Format::kJpeg;
    case Format::kPng:
    case Format::kGif:
      return Format::kPng;
    case Format::kWebP:
      return h.alpha ? Format::kPng : Format::kJpeg;
  }
  return Format::kPng;
}

std::vector<int> VariantWidths(int uprightWidth, const Options& options) {
  std::vector<int> widths;
  for (const int w : options.widths) {
    if (w < uprightWidth) widths.push_back(w);
  }
  std::sort(widths.begin(), widths.end());
  widths.erase(std::unique(widths.begin(), widths.end()), widths.end());
  widths.push_back(uprightWidth);
  return widths;
}

std::vector<int> PageWidths(int uprightWidth, const Options& options) {
  std::vector<int> widths = VariantWidths(uprightWidth, options);
  const int largest = options.widths.empty()
                          ? uprightWidth
                          : *std::max_element(options.widths.begin(), options.widths.end());
  std::erase_if(widths, [&](int w) { return w > largest; });
  return widths;
}

Result<std::vector<Variant>> MakeVariants(std::string_view bytes, const Header& h,
                                          const Options& options) {
  InitVips();
  const Format fallback = FallbackFormat(h);
  const std::vector<int> pages = PageWidths(h.uprightWidth, options);
  std::vector<Variant> out;
  for (const int width : VariantWidths(h.uprightWidth, options)) {
    const bool webp = std::find(pages.begin(), pages.end(), width) != pages.end();
    auto sized = Sized(bytes, width);
    if (!sized) return Fail(sized.error());
    Image im = std::move(*sized);
    // Both encodings read the pixels: decoded once when they fit in a few megabytes, else
    // decoded again for the second (the decoder streams, a copy would not).
    constexpr std::uint64_t kKeptPixels = 4'000'000;
    if (webp && static_cast<std::uint64_t>(im->Xsize) * im->Ysize <= kKeptPixels) {
      VipsImage* kept = vips_image_copy_memory(im.get());
      if (kept == nullptr) return Fail(Corrupt("decode"));
      im.reset(kept);
    }
    for (const Format f : {fallback, Format::kWebP}) {
      if (f == Format::kWebP && !webp) continue;
      auto encoded = Save(im.get(), f, options);
      if (!encoded) return Fail(encoded.error());
      out.push_back(Variant{im->Xsize, im->Ysize, f, std::move(*encoded)});
    }
  }
  return out;
}

std::vector<std::string> MetadataBlocks(std::string_view bytes, Format f) {
  switch (f) {
    case Format::kJpeg:
      return JpegBlocks(bytes);
    case Format::kPng:
      return PngBlocks(bytes);
    case Format::kWebP:
      return WebPBlocks(bytes);
    case Format::kGif:
      break;
  }
  return {};
}

Result<std::string> StripWebPMetadata(std::string_view bytes) {
  if (bytes.size() < 12 || !StartsWith(bytes, "RIFF") || bytes.substr(8, 4) != "WEBP") {
    return Fail("not a WebP file");
  }
  std::string out(bytes.substr(0, 12));
  std::size_t vp8x = std::string::npos;
  for (std::size_t at = 12; at < bytes.size();) {
    if (at + 8 > bytes.size()) return Fail("WebP chunk header cut short");
    const std::string_view type = bytes.substr(at, 4);
    const std::uint32_t length = Le32(bytes, at + 4);
    const std::size_t whole = 8 + static_cast<std::size_t>(length) + (length & 1);
    if (at + whole > bytes.size()) return Fail("WebP chunk cut short");
    if (type != "EXIF" && type != "XMP " && type != "ICCP") {
      if (type == "VP8X") vp8x = out.size();
      out.append(bytes.substr(at, whole));
    }
    at += whole;
  }
  // VP8X's flags: ICC profile 0x20, EXIF 0x08, XMP 0x04.
  if (vp8x != std::string::npos && vp8x + 8 < out.size()) {
    out[vp8x + 8] = static_cast<char>(static_cast<unsigned char>(out[vp8x + 8]) & ~0x2C);
  }
  PutLe32(out, 4, static_cast<std::uint32_t>(out.size() - 8));
  return out;
}

}  // namespace folionet::platform::image
