#pragma once

// The media library's images on the pages. A library image is named by one of its files,
// "/media/HASH-WIDTH.EXT"; a page that shows one (a cover, or an <img> of an article's text)
// gives it every width the library made as a srcset, in WebP too, with its width and height.
// Anything else is left exactly as it was, so a page without library images does not change.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/model/model.hpp"
#include "internal/service/handler/ports/media_repository.hpp"
#include "platform/base/context.hpp"
#include "platform/base/error.hpp"
#include "platform/template/value.hpp"

namespace folionet::internal::service::handler {

// The library's images by hash.
using MediaIndex = std::map<std::string, model::Media, std::less<>>;

// The hash of a library file's path ("/media/" 32 lower-case hex digits "-" digits "." and
// jpg, png or webp), or empty for any other text.
[[nodiscard]] std::string_view MediaHashOf(std::string_view path);

// The hashes of the library files named in `html` (in src attributes or anywhere else).
[[nodiscard]] std::vector<std::string> MediaHashesIn(std::string_view html);

// The hashes of the previews' covers that are library files.
[[nodiscard]] std::vector<std::string> CoverHashes(
    const std::vector<model::ArticlePreview>& previews);

// The rows of `hashes` (none asked when there is none, or no repository).
[[nodiscard]] boost::asio::awaitable<platform::Result<MediaIndex>> LookUpMedia(
    const MediaRepository* repository, const platform::Context& ctx,
    std::vector<std::string> hashes);

// "/media/HASH-WIDTH.EXT".
[[nodiscard]] std::string MediaFile(std::string_view hash, int width, std::string_view ext);
// The file the library names an image by, in its snippets and as og:image: its JPEG or PNG at
// 1600 px, or at its own width when that is narrower.
[[nodiscard]] std::string MediaMainFile(const model::Media& m);

// A library image as templates show it: Src (MediaMainFile), Srcset and WebP (every width up
// to 1600 px of the fallback format and of WebP, "FILE 480w, ..."), Width and Height (of Src).
[[nodiscard]] platform::tmpl::Value MediaPicture(const model::Media& m);

// Each item of the list `previews` (maps with "Image") whose image is in `images` gains
// "Picture" (MediaPicture); the others stay the same values.
[[nodiscard]] platform::tmpl::Value WithPictures(const platform::tmpl::Value& previews,
                                                 const MediaIndex& images);

// The previews as a list page shows them in `lang`, library covers with their pictures; a
// failed read of the library's rows is logged under `page` and returned.
[[nodiscard]] boost::asio::awaitable<platform::Result<platform::tmpl::Value>> PreviewValues(
    const MediaRepository* repository, const platform::Context& ctx, std::string_view lang,
    const std::vector<model::ArticlePreview>& previews, std::string_view page);

// `html` with every <img> whose src is a library file in `images`, and which has no srcset of
// its own, inside a <picture> with a WebP source: srcset and `sizes` on both, and width and
// height (unless the tag has either) on the <img>, and loading="lazy" on all but the first
// (unless the tag has loading).
// Images inside a <picture> of the text, comments, scripts and styles are left alone.
[[nodiscard]] std::string WithPicturesInText(std::string_view html, const MediaIndex& images,
                                             std::string_view sizes);

// The sizes attribute of images as wide as an article's text (its cover, its images): the
// text's column (70ch of the article's type, about 50rem), narrower beside the sidebars on a
// small desktop and on a phone or tablet's width less its margins.
inline constexpr std::string_view kArticleImageSizes =
    "(max-width: 38rem) calc(100vw - 2rem), (max-width: 62rem) min(calc(100vw - 2.5rem), 50rem), "
    "min(calc(100vw - 24.5rem), 50rem)";

}  // namespace folionet::internal::service::handler
