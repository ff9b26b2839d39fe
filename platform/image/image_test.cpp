#include "platform/image/image.hpp"

#include <vips/vips.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace folionet::platform::image {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A fixture of make_images.py: phone.jpg is stored 1200 x 2000, to be shown turned.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(FIXTURES) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<Refusal> RefusalOf(const Error& e) {
  const auto* r = As<RefusedError>(e);
  return r ? std::optional(r->why) : std::nullopt;
}

// Decoded again by libvips: the size, the bands and one pixel's first band.
struct Decoded {
  int width = 0, height = 0, bands = 0;
  double top = 0, bottom = 0;  // green at the middle of the top and bottom rows
};
Decoded Decode(const std::string& bytes) {
  VipsImage* im = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (im == nullptr) return {};
  Decoded d{im->Xsize, im->Ysize, im->Bands};
  double* px = nullptr;
  int n = 0;
  if (vips_getpoint(im, &px, &n, im->Xsize / 2, 2, nullptr) == 0 && n >= 2) d.top = px[1];
  g_free(px);
  if (vips_getpoint(im, &px, &n, im->Xsize / 2, im->Ysize - 3, nullptr) == 0 && n >= 2) {
    d.bottom = px[1];
  }
  g_free(px);
  g_object_unref(im);
  return d;
}

TEST(ImageTest, TheFormatIsToldByTheBytesNeverByTheName) {
  struct Case {
    const char* file;
    std::optional<Format> format;
    std::optional<Refusal> refusal;
  };
  for (const Case& c : {
           Case{"phone.jpg", Format::kJpeg, {}},
           Case{"alpha.png", Format::kPng, {}},
           Case{"anim.gif", Format::kGif, {}},
           Case{"exif.webp", Format::kWebP, {}},
           Case{"text.jpg", {}, Refusal::kNotAnImage},
           Case{"drawing.svg", {}, Refusal::kSvg},
       }) {
    SCOPED_TRACE(c.file);
    const auto f = Sniff(Fixture(c.file));
    if (c.format) {
      ASSERT_TRUE(f.has_value()) << f.error().Text();
      EXPECT_EQ(*f, *c.format);
    } else {
      ASSERT_FALSE(f.has_value());
      EXPECT_EQ(RefusalOf(f.error()), c.refusal);
    }
  }
  // A RIFF file of another kind, and an SVG behind a byte-order mark and blank lines.
  EXPECT_EQ(RefusalOf(Sniff(std::string("RIFF\x10\0\0\0WAVEfmt ", 16)).error()),
            Refusal::kNotAnImage);
  EXPECT_EQ(RefusalOf(Sniff("\xEF\xBB\xBF\n\n<!-- x -->\n<SVG></SVG>").error()), Refusal::kSvg);
  EXPECT_EQ(RefusalOf(Sniff("").error()), Refusal::kNotAnImage);
}

TEST(ImageTest, TheHeaderGivesTheUprightSizeAndRefusesPastThePixelBound) {
  const std::string phone = Fixture("phone.jpg");
  const auto h = ReadHeader(phone, 1200 * 2000);
  ASSERT_TRUE(h.has_value()) << h.error().Text();
  EXPECT_EQ(h->width, 1200);
  EXPECT_EQ(h->height, 2000);
  EXPECT_EQ(h->uprightWidth, 2000);
  EXPECT_EQ(h->uprightHeight, 1200);
  EXPECT_EQ(RefusalOf(ReadHeader(phone, 1200 * 2000 - 1).error()), Refusal::kTooManyPixels);

  // 30,000 x 30,000 declared in 64 kB: refused from the header, before any row is decoded.
  const auto start = std::chrono::steady_clock::now();
  const auto bomb = ReadHeader(Fixture("bomb.png"), 40'000'000);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(bomb.has_value());
  EXPECT_EQ(RefusalOf(bomb.error()), Refusal::kTooManyPixels);
  EXPECT_LT(took, std::chrono::seconds(2));  // a decode would take minutes

  EXPECT_EQ(RefusalOf(ReadHeader(Fixture("text.jpg"), 40'000'000).error()), Refusal::kNotAnImage);
  EXPECT_EQ(RefusalOf(ReadHeader(phone.substr(0, 200), 40'000'000).error()), Refusal::kCorrupt);
}

TEST(ImageTest, VariantsAreUprightAtEveryWidthInBothFormatsWithNoMetadata) {
  const std::string phone = Fixture("phone.jpg");
  // The camera's file has all of it, so the check below can see it.
  EXPECT_THAT(MetadataBlocks(phone, Format::kJpeg),
              ElementsAre("XMP", "IPTC", "comment", "EXIF", "ICC"));
  const auto h = ReadHeader(phone, 40'000'000);
  ASSERT_TRUE(h.has_value()) << h.error().Text();
  EXPECT_THAT(VariantWidths(h->uprightWidth), ElementsAre(480, 960, 1600, 2000));
  EXPECT_THAT(VariantWidths(960), ElementsAre(480, 960));
  EXPECT_THAT(VariantWidths(300), ElementsAre(300));
  // WebP, and the pages, up to 1600: the image's own width above it is the cleaned original.
  EXPECT_THAT(PageWidths(h->uprightWidth), ElementsAre(480, 960, 1600));
  EXPECT_THAT(PageWidths(1600), ElementsAre(480, 960, 1600));
  EXPECT_THAT(PageWidths(1200), ElementsAre(480, 960, 1200));

  const auto variants = MakeVariants(phone, *h);
  ASSERT_TRUE(variants.has_value()) << variants.error().Text();
  ASSERT_EQ(variants->size(), 7u);
  const std::vector<std::pair<int, Format>> want = {
      {480, Format::kJpeg},  {480, Format::kWebP},  {960, Format::kJpeg}, {960, Format::kWebP},
      {1600, Format::kJpeg}, {1600, Format::kWebP}, {2000, Format::kJpeg}};
  for (std::size_t i = 0; i < variants->size(); ++i) {
    const Variant& v = (*variants)[i];
    SCOPED_TRACE(std::to_string(v.width) + "." + std::string(Extension(v.format)));
    EXPECT_EQ(v.format, want[i].second);
    EXPECT_EQ(v.width, want[i].first);
    EXPECT_EQ(v.height, v.width * 1200 / 2000);
    EXPECT_THAT(MetadataBlocks(v.bytes, v.format), IsEmpty());
    const Decoded d = Decode(v.bytes);
    EXPECT_EQ(d.width, v.width);
    EXPECT_EQ(d.height, v.height);
    // The green quarter was the stored image's left: upright, it is the top.
    EXPECT_GT(d.top, 150);
    EXPECT_LT(d.bottom, 100);
  }
}

TEST(ImageTest, EachSourceFormatHasItsFallbackBesideWebP) {
  struct Case {
    const char* file;
    Format fallback;
    int bands;  // of the fallback
  };
  for (const Case& c : {
           Case{"alpha.png", Format::kPng, 4}, Case{"anim.gif", Format::kPng, 3},
           Case{"exif.webp", Format::kJpeg, 3},
           Case{"cmyk.jpg", Format::kJpeg, 3},  // turned into sRGB
       }) {
    SCOPED_TRACE(c.file);
    const std::string bytes = Fixture(c.file);
    const auto h = ReadHeader(bytes, 40'000'000);
    ASSERT_TRUE(h.has_value()) << h.error().Text();
    const auto variants = MakeVariants(bytes, *h);
    ASSERT_TRUE(variants.has_value()) << variants.error().Text();
    ASSERT_EQ(variants->size(), 2u);  // all narrower than 480: their own width only
    EXPECT_EQ((*variants)[0].format, c.fallback);
    EXPECT_EQ((*variants)[1].format, Format::kWebP);
    EXPECT_EQ(Decode((*variants)[0].bytes).bands, c.bands);
    for (const Variant& v : *variants) EXPECT_THAT(MetadataBlocks(v.bytes, v.format), IsEmpty());
  }
  // The source's own EXIF and text are there to be removed.
  EXPECT_THAT(MetadataBlocks(Fixture("alpha.png"), Format::kPng), ElementsAre("text", "EXIF"));
  EXPECT_THAT(MetadataBlocks(Fixture("exif.webp"), Format::kWebP), ElementsAre("EXIF"));
}

TEST(ImageTest, PixelsThatDoNotDecodeWholeAreRefused) {
  for (const char* file : {"truncated.jpg", "truncated.png"}) {
    SCOPED_TRACE(file);
    const std::string bytes = Fixture(file);
    const auto h = ReadHeader(bytes, 40'000'000);
    ASSERT_TRUE(h.has_value()) << h.error().Text();  // the header is whole
    const auto variants = MakeVariants(bytes, *h);
    ASSERT_FALSE(variants.has_value());
    EXPECT_EQ(RefusalOf(variants.error()), Refusal::kCorrupt);
  }
}

TEST(ImageTest, StrippingAWebPKeepsItsPicture) {
  const std::string webp = Fixture("exif.webp");
  const auto stripped = StripWebPMetadata(webp);
  ASSERT_TRUE(stripped.has_value()) << stripped.error().Text();
  EXPECT_THAT(MetadataBlocks(*stripped, Format::kWebP), IsEmpty());
  EXPECT_LT(stripped->size(), webp.size());
  // The RIFF size and the VP8X flags follow.
  const auto riff = static_cast<std::uint32_t>(static_cast<unsigned char>((*stripped)[4])) |
                    static_cast<std::uint32_t>(static_cast<unsigned char>((*stripped)[5])) << 8;
  EXPECT_EQ(riff, stripped->size() - 8);
  EXPECT_EQ(Decode(*stripped).width, 200);
  EXPECT_FALSE(StripWebPMetadata(webp.substr(0, webp.size() - 5)).has_value());
  EXPECT_FALSE(StripWebPMetadata("RIFF\x04\0\0\0WAVE").has_value());
}

}  // namespace
}  // namespace folionet::platform::image
