/*
 * Checks which file names count as library images, how an article's HTML is rewritten around them,
 * and how one image is described to templates. The tests share one made-up hash and, apart from a
 * narrow PNG, one JPEG of 2000 by 1200, so the expected sizes can be worked out by hand. The index
 * is built in memory and handed straight to the functions, with no repository involved. Rewritten
 * HTML is compared as whole strings, so the order and spacing of attributes are part of what is
 * pinned.
 */
#include "internal/service/handler/media_images.hpp"

#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace folionet::internal::service::handler {
namespace {

using ::testing::ElementsAre;

// Exactly 32 lower-case hex digits, the only form of hash MediaHashOf accepts.
const std::string kA(32, 'a');

// Wider than 1600 px, so its main file is capped: 1600 wide and 1200 * 1600 / 2000 = 960 high.
MediaIndex Index() {
  model::Media m;
  m.Hash = kA;
  m.Format = "jpg";
  m.Width = 2000;
  m.Height = 1200;
  return MediaIndex{{kA, m}};
}

TEST(MediaImages, OnlyTheLibrarysFileNamesNameItsImages) {
  struct Case {
    std::string path;
    bool library;
  };
  // Width 300 passes because any digits will do, not just the widths the library makes. Each
  // refused path breaks the pattern in one place: the extension, text after it, no digits, no
  // dash, upper-case hex, 31 digits, or something other than "/media/" at the start.
  for (const Case& c : {
           Case{"/media/" + kA + "-480.jpg", true},
           Case{"/media/" + kA + "-1600.webp", true},
           Case{"/media/" + kA + "-300.png", true},
           Case{"/media/" + kA + "-480.gif", false},
           Case{"/media/" + kA + "-480.jpg?x", false},
           Case{"/media/" + kA + "-.jpg", false},
           Case{"/media/" + kA + ".jpg", false},
           Case{"/media/" + std::string(32, 'A') + "-480.jpg", false},
           Case{"/media/" + kA.substr(1) + "-480.jpg", false},
           Case{"/images/covers/blog.svg", false},
           Case{"", false},
           Case{"/media/", false},
           Case{"https://example.com/media/" + kA + "-480.jpg", false},
       }) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(MediaHashOf(c.path), c.library ? kA : "");
  }
  // Two files of one image give its hash once, and a path in plain text counts as much as one in
  // an attribute; "/media/zz" gives nothing.
  EXPECT_THAT(MediaHashesIn("<img src=\"/media/" + kA + "-480.jpg\"> /media/" + kA +
                            "-960.webp /media/" + std::string(32, 'b') + "-1.png /media/zz"),
              ElementsAre(kA, std::string(32, 'b')));
}

TEST(MediaImages, ALibraryImageOfTheTextGetsEverySizeAndOthersStayAsTheyWere) {
  // The image's own 2000 px is not listed, as the widths stop at 1600.
  const std::string srcset = fmt::format(
      "/media/{0}-480.jpg 480w, /media/{0}-960.jpg 960w, /media/{0}-1600.jpg 1600w", kA);
  const std::string webp = fmt::format(
      "/media/{0}-480.webp 480w, /media/{0}-960.webp 960w, /media/{0}-1600.webp 1600w", kA);
  // The text names the 960 px file, yet the size expected on the tag is that of the 1600 px one;
  // the 960 there is a height, not this file's width.
  const std::string file = "/media/" + kA + "-960.jpg";
  // `attrs` are the tag's own attributes, kept letter for letter, and `added` is what follows
  // sizes. The slash of "/>" and the case of the tag's name are not kept.
  const auto picture = [&](const std::string& attrs, const std::string& added) {
    return fmt::format(
        "<picture><source type=\"image/webp\" srcset=\"{}\" sizes=\"S\"><img {} srcset=\"{}\" "
        "sizes=\"S\"{}></picture>",
        webp, attrs, srcset, added);
  };
  struct Case {
    std::string html, want;
  };
  for (const Case& c : {
           Case{"<p><img src=\"" + file + "\" alt=\"A\"></p>",
                "<p>" +
                    picture("src=\"" + file + "\" alt=\"A\"", " width=\"1600\" height=\"960\"") +
                    "</p>"},
           // Markdown's own form, another letter case, single quotes, no quotes.
           Case{"<IMG SRC='" + file + "' alt=\"\" />",
                picture("SRC='" + file + "' alt=\"\"", " width=\"1600\" height=\"960\"")},
           Case{"<img src=" + file + ">", picture("src=" + file, " width=\"1600\" height=\"960\"")},
           // The author's own size and loading stay, and nothing of ours is added over them.
           Case{"<img src=\"" + file + "\" width=\"600\" loading=\"eager\">",
                picture("src=\"" + file + "\" width=\"600\" loading=\"eager\"", "")},
           // Left alone: an image with its own srcset, inside the author's picture, not the
           // library's, in a comment or a script, and a tag that never ends.
           Case{"<img src=\"" + file + "\" srcset=\"x.jpg 2x\">",
                "<img src=\"" + file + "\" srcset=\"x.jpg 2x\">"},
           Case{"<picture><source srcset=\"a.avif\"><img src=\"" + file + "\"></picture>",
                "<picture><source srcset=\"a.avif\"><img src=\"" + file + "\"></picture>"},
           Case{"<img src=\"/media/" + std::string(32, 'b') + "-960.jpg\">",
                "<img src=\"/media/" + std::string(32, 'b') + "-960.jpg\">"},
           Case{"<!-- <img src=\"" + file + "\"> -->", "<!-- <img src=\"" + file + "\"> -->"},
           Case{"<script>x = '<img src=\"" + file + "\">'</script>",
                "<script>x = '<img src=\"" + file + "\">'</script>"},
           Case{"<p>a</p><img src=\"" + file + "\" alt=\"x",
                "<p>a</p><img src=\"" + file + "\" alt=\"x"},
           Case{"<imgx src=\"" + file + "\">", "<imgx src=\"" + file + "\">"},
       }) {
    SCOPED_TRACE(c.html);
    // Each case is a call of its own, so its image is the first one and gets no loading="lazy".
    EXPECT_EQ(WithPicturesInText(c.html, Index(), "S"), c.want);
  }
  // After a picture of the text, the next image is the library's again; all but the first
  // wait until they come near.
  const std::string three = "<picture><img src=\"" + file + "\"></picture><img src=\"" + file +
                            "\"><p>x</p><img src=\"" + file + "\">";
  // The image inside the author's picture does not count as the first: the one after it still
  // loads at once, and only the third is lazy.
  EXPECT_EQ(WithPicturesInText(three, Index(), "S"),
            "<picture><img src=\"" + file + "\"></picture>" +
                picture("src=\"" + file + "\"", " width=\"1600\" height=\"960\"") + "<p>x</p>" +
                picture("src=\"" + file + "\"", " width=\"1600\" height=\"960\" loading=\"lazy\""));
  EXPECT_EQ(WithPicturesInText("<img src=\"" + file + "\">", {}, "S"),
            "<img src=\"" + file + "\">");
}

// At 1000 px the image is narrower than 1600, so its own width closes the srcset in place of 1600,
// and Width and Height are its own, unscaled.
TEST(MediaImages, APictureNamesTheWidestFileUpTo1600AndTheImagesOwnWidthBelowIt) {
  model::Media narrow;
  narrow.Hash = kA;
  narrow.Format = "png";
  narrow.Width = 1000;
  narrow.Height = 333;
  EXPECT_EQ(MediaMainFile(narrow), "/media/" + kA + "-1000.png");
  const auto v = MediaPicture(narrow);
  EXPECT_EQ(v.Find("Src")->AsText(), "/media/" + kA + "-1000.png");
  EXPECT_EQ(v.Find("Srcset")->AsText(),
            fmt::format(
                "/media/{0}-480.png 480w, /media/{0}-960.png 960w, /media/{0}-1000.png 1000w", kA));
  EXPECT_EQ(v.Find("Width")->AsInt(), 1000);
  EXPECT_EQ(v.Find("Height")->AsInt(), 333);
  EXPECT_EQ(MediaMainFile(Index().at(kA)), "/media/" + kA + "-1600.jpg");
}

}  // namespace
}  // namespace folionet::internal::service::handler
