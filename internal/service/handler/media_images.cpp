/*
 * Recognises the addresses of media library files, looks their images up by hash and offers each
 * one in several widths. For covers, PreviewValues runs the whole path: it collects the hashes,
 * looks them up and adds a "Picture" to the matching previews. For article text, MediaHashesIn
 * gives the hashes to look up, and WithPicturesInText rewrites the matching img tags using the
 * resulting index. Both rely on FileAt to decide what a library address is, and an image missing
 * from the index stays as it was.
 */
#include "internal/service/handler/media_images.hpp"

#include <algorithm>
#include <cctype>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "internal/dto/template_values.hpp"
#include "internal/mapper/mapper.hpp"
#include "internal/service/handler/failures.hpp"
#include "platform/base/strings.hpp"
#include "platform/image/image.hpp"

namespace folionet::internal::service::handler {

namespace tmpl = platform::tmpl;

namespace {

constexpr std::string_view kPrefix = "/media/";
constexpr std::size_t kHashLength = 32;
// The widest file the library names an image by.
constexpr int kMainWidth = 1600;

// Lower case only: an address whose hash has capital letters is not taken for a library file.
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The library file that starts `text` ("/media/HASH-WIDTH.EXT"), its length or 0.
std::size_t FileAt(std::string_view text) {
  if (!text.starts_with(kPrefix)) return 0;
  std::size_t at = kPrefix.size();
  // The 7 characters of the prefix, 32 of the hash and 3 more make 42, so the hash loop and the
  // read of the dash stay inside the text. Later reads check the length themselves.
  if (text.size() < at + kHashLength + 3) return 0;
  for (std::size_t i = 0; i < kHashLength; ++i) {
    if (!IsHex(text[at + i])) return 0;
  }
  at += kHashLength;
  if (text[at++] != '-') return 0;
  const std::size_t digits = at;
  while (at < text.size() && IsDigit(text[at])) ++at;
  // The width must have one to five digits. The length is tested before text[at], so an address
  // that breaks off after its digits is not read past its end.
  if (at == digits || at - digits > 5 || at >= text.size() || text[at++] != '.') return 0;
  for (std::string_view ext : {"jpg", "png", "webp"}) {
    // Text after the extension is not looked at, which lets MediaHashesIn find a file inside a
    // longer text. With "-800.webp" after the hash the result is 48.
    if (text.substr(at, ext.size()) == ext) return at + ext.size();
  }
  return 0;
}

// Joins one candidate for each width PageWidths gives. Widths 400 and 800 would yield
// "/media/HASH-400.webp 400w, /media/HASH-800.webp 800w".
std::string Srcset(const model::Media& m, std::string_view ext) {
  std::string out;
  for (const int w : platform::image::PageWidths(static_cast<int>(m.Width))) {
    if (!out.empty()) out += ", ";
    out += fmt::format("{} {}w", MediaFile(m.Hash, w, ext), w);
  }
  return out;
}

// An image 4000 wide is named by its 1600 file, one 900 wide by its own width.
int MainWidth(const model::Media& m) {
  return std::min<int>(static_cast<int>(m.Width), kMainWidth);
}
int MainHeight(const model::Media& m) {
  if (m.Width == 0) return 0;
  // Scales the height in proportion, and adding half the width rounds to the nearest pixel:
  // 3000x2000 gives (2000 * 1600 + 1500) / 3000 = 1067. The product is taken in 64 bits so that
  // large images do not overflow, and a very flat image still gets a height of 1.
  const auto h = (static_cast<std::uint64_t>(m.Height) * MainWidth(m) + m.Width / 2) / m.Width;
  return static_cast<int>(std::max<std::uint64_t>(h, 1));
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view word) {
  return text.size() >= word.size() &&
         platform::EqualsIgnoreCase(text.substr(0, word.size()), word);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// One attribute of a tag as written: its name, its value (unquoted) and where it stands.
struct Attribute {
  std::string name;  // lower case
  // A view into the parsed html, like `written`, so that text must outlive the attribute. Entities
  // in it are not decoded.
  std::string_view value;
  std::string_view written;  // the whole attribute, value and quotes included
};

// The attributes of the tag whose name ends at `at`, up to its ">"; npos when it never ends.
std::size_t ParseTag(std::string_view html, std::size_t at, std::vector<Attribute>& out) {
  while (at < html.size()) {
    while (at < html.size() && (IsSpace(html[at]) || html[at] == '/')) ++at;
    if (at >= html.size()) return std::string_view::npos;
    if (html[at] == '>') return at;
    const std::size_t start = at;
    // A slash ends the name only right before ">", so "alt/>" gives the name "alt".
    while (at < html.size() && !IsSpace(html[at]) && html[at] != '>' && html[at] != '=' &&
           !(html[at] == '/' && at + 1 < html.size() && html[at + 1] == '>')) {
      ++at;
    }
    Attribute a;
    a.name = platform::ToLower(html.substr(start, at - start));
    // Looks ahead past spaces for "=" without moving `at`. If there is none, the attribute has an
    // empty value and `written` ends with its name.
    std::size_t next = at;
    while (next < html.size() && IsSpace(html[next])) ++next;
    if (next < html.size() && html[next] == '=') {
      ++next;
      while (next < html.size() && IsSpace(html[next])) ++next;
      if (next < html.size() && (html[next] == '"' || html[next] == '\'')) {
        const char quote = html[next];
        const std::size_t close = html.find(quote, next + 1);
        if (close == std::string_view::npos) return std::string_view::npos;
        a.value = html.substr(next + 1, close - next - 1);
        at = close + 1;
      } else {
        // An unquoted value runs to a space or ">", so a slash just before ">" belongs to the
        // value.
        const std::size_t begin = next;
        while (next < html.size() && !IsSpace(html[next]) && html[next] != '>') ++next;
        a.value = html.substr(begin, next - begin);
        at = next;
      }
    }
    a.written = html.substr(start, at - start);
    // The name is empty when "=" stands where a name should begin; the tag then counts as one that
    // cannot be read.
    if (a.name.empty()) return std::string_view::npos;
    out.push_back(std::move(a));
  }
  return std::string_view::npos;
}

// Where the raw text of `<name ...>` opened at `at` ends, past its closing tag.
std::size_t SkipRawText(std::string_view html, std::size_t at, std::string_view name) {
  // The lowered copy starts at `at`, so `close` is an offset from there and must be added to `at`
  // to find the place in `html`.
  const std::string lower = platform::ToLower(html.substr(at));
  const std::size_t close = lower.find("</" + std::string(name));
  if (close == std::string::npos) return html.size();
  const std::size_t end = html.find('>', at + close);
  return end == std::string_view::npos ? html.size() : end + 1;
}

}  // namespace

// The whole path must be the file's address: with a query string or anything else behind the
// extension the result is empty. The returned view points into `path`.
std::string_view MediaHashOf(std::string_view path) {
  const std::size_t length = FileAt(path);
  if (length == 0 || length != path.size()) return {};
  return path.substr(kPrefix.size(), kHashLength);
}

// Searches the plain text without parsing tags, so an address counts wherever it stands. The set
// leaves each hash once, in sorted order.
std::vector<std::string> MediaHashesIn(std::string_view html) {
  std::set<std::string, std::less<>> found;
  for (std::size_t at = html.find(kPrefix); at != std::string_view::npos;
       at = html.find(kPrefix, at + 1)) {
    if (FileAt(html.substr(at)) != 0) {
      found.emplace(html.substr(at + kPrefix.size(), kHashLength));
    }
  }
  return {found.begin(), found.end()};
}

// Covers from elsewhere are skipped, while repeated hashes stay in, since LookUpMedia removes
// them.
std::vector<std::string> CoverHashes(const std::vector<model::ArticlePreview>& previews) {
  std::vector<std::string> hashes;
  for (const auto& p : previews) {
    if (const std::string_view h = MediaHashOf(p.Image); !h.empty()) hashes.emplace_back(h);
  }
  return hashes;
}

boost::asio::awaitable<platform::Result<MediaIndex>> LookUpMedia(const MediaRepository* repository,
                                                                 const platform::Context& ctx,
                                                                 std::vector<std::string> hashes) {
  MediaIndex index;
  // std::unique drops only equal neighbours, so the hashes have to be sorted first.
  std::sort(hashes.begin(), hashes.end());
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
  // Without a repository or a hash the index stays empty and no query is made; callers then leave
  // their images unchanged.
  if (repository == nullptr || hashes.empty()) co_return index;
  auto rows = co_await repository->GetByHashes(ctx, std::move(hashes));
  if (!rows) co_return platform::Fail(platform::Wrap("can't get media", rows.error()));
  for (auto& m : *rows) {
    // The key is copied before the row is moved into the index, because a moved-from row may no
    // longer hold its hash.
    std::string hash = m.Hash;
    index.emplace(std::move(hash), std::move(m));
  }
  co_return index;
}

std::string MediaFile(std::string_view hash, int width, std::string_view ext) {
  return fmt::format("{}{}-{}.{}", kPrefix, hash, width, ext);
}

std::string MediaMainFile(const model::Media& m) {
  return MediaFile(m.Hash, MainWidth(m), m.Format);
}

tmpl::Value MediaPicture(const model::Media& m) {
  tmpl::Map pic;
  pic.Set("Src", MediaMainFile(m));
  // Made here of hex digits, widths and fixed text: inserted as it is, not as one address.
  pic.Set("Srcset", tmpl::Value::Safe(Srcset(m, m.Format)));
  pic.Set("WebP", tmpl::Value::Safe(Srcset(m, "webp")));
  pic.Set("Width", MainWidth(m));
  pic.Set("Height", MainHeight(m));
  return tmpl::Value(std::move(pic));
}

tmpl::Value WithPictures(const tmpl::Value& previews, const MediaIndex& images) {
  if (images.empty() || previews.kind() != tmpl::Value::Kind::kList) return previews;
  tmpl::List out;
  out.reserve(previews.AsList().size());
  for (const tmpl::Value& item : previews.AsList()) {
    const tmpl::Value* image = item.Find("Image");
    const std::string_view hash =
        image != nullptr && image->IsText() ? MediaHashOf(image->AsText()) : std::string_view{};
    const auto found = hash.empty() ? images.end() : images.find(hash);
    // The preview list passed in is left alone: a match puts a version of the item with "Picture"
    // into the new list, and other items go in as they are.
    out.push_back(found == images.end() ? item : item.With("Picture", MediaPicture(found->second)));
  }
  return tmpl::Value(std::move(out));
}

boost::asio::awaitable<platform::Result<tmpl::Value>> PreviewValues(
    const MediaRepository* repository, const platform::Context& ctx, std::string_view lang,
    const std::vector<model::ArticlePreview>& previews, std::string_view page) {
  auto images = co_await LookUpMedia(repository, ctx, CoverHashes(previews));
  if (!images) {
    // Logged here under the caller's page name, so callers only return the error.
    LogFailure(ctx, images.error(), page);
    co_return platform::Fail(images.error());
  }
  co_return WithPictures(dto::ToValue(mapper::ToArticlesPreview(lang, previews)), *images);
}

std::string WithPicturesInText(std::string_view html, const MediaIndex& images,
                               std::string_view sizes) {
  if (images.empty()) return std::string(html);
  std::string out;
  out.reserve(html.size() + 512);
  int pictures = 0;  // <picture> elements of the text open here
  int replaced = 0;
  // Everything before `copied` is already in `out`. Tags that are passed over move only `at`, so
  // their text is copied unchanged with the next replacement or at the end.
  std::size_t copied = 0;
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at)) {
    const std::string_view rest = html.substr(at);
    if (rest.starts_with("<!--")) {
      // An img inside a comment is not markup. A comment that is never closed takes in the rest of
      // the text.
      const std::size_t end = html.find("-->", at + 4);
      at = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    bool raw = false;
    for (std::string_view name : {"script", "style", "textarea", "title"}) {
      // The character after the name must be a space or ">", so that a longer tag name beginning
      // with "title" is not mistaken for it. What these elements contain is text, and an "<img" in
      // it must stay as written.
      if (StartsWithIgnoreCase(rest.substr(1), name) && rest.size() > name.size() + 1 &&
          (IsSpace(rest[name.size() + 1]) || rest[name.size() + 1] == '>')) {
        at = SkipRawText(html, at, name);
        raw = true;
        break;
      }
    }
    if (raw) continue;
    if (StartsWithIgnoreCase(rest, "<picture") && rest.size() > 8 &&
        (IsSpace(rest[8]) || rest[8] == '>')) {
      ++pictures;
    } else if (StartsWithIgnoreCase(rest, "</picture")) {
      // Stopping at zero keeps a stray closing tag from making the count negative, which would
      // hide the next open picture and let its img be wrapped again.
      pictures = std::max(0, pictures - 1);
    }
    if (!(StartsWithIgnoreCase(rest, "<img") && rest.size() > 4 &&
          (IsSpace(rest[4]) || rest[4] == '/'))) {
      ++at;
      continue;
    }
    std::vector<Attribute> attrs;
    const std::size_t end = ParseTag(html, at + 4, attrs);
    if (end == std::string_view::npos) break;  // a tag that never ends: the rest as it is
    const std::size_t next = end + 1;
    const auto has = [&](std::string_view name) {
      return std::any_of(attrs.begin(), attrs.end(),
                         [&](const Attribute& a) { return a.name == name; });
    };
    const auto src = std::find_if(attrs.begin(), attrs.end(),
                                  [](const Attribute& a) { return a.name == "src"; });
    const std::string_view hash = src == attrs.end() ? std::string_view{} : MediaHashOf(src->value);
    const auto found = hash.empty() ? images.end() : images.find(hash);
    // Images within a picture or with their own srcset already have their choice of files, so they
    // are left alone, as are those not in the index.
    if (pictures > 0 || found == images.end() || has("srcset")) {
      at = next;
      continue;
    }
    const model::Media& m = found->second;
    out.append(html.substr(copied, at - copied));
    out += fmt::format("<picture><source type=\"image/webp\" srcset=\"{}\" sizes=\"{}\"><img",
                       Srcset(m, "webp"), sizes);
    // Attributes go back in their order with their original quoting. Spacing between them becomes
    // one space, and a closing slash is dropped.
    for (const Attribute& a : attrs) {
      out += ' ';
      out.append(a.written);
    }
    out += fmt::format(" srcset=\"{}\" sizes=\"{}\"", Srcset(m, m.Format), sizes);
    // If the author gave either dimension, neither is added, since the library's other one might
    // not fit its proportions.
    if (!has("width") && !has("height")) {
      out += fmt::format(" width=\"{}\" height=\"{}\"", MainWidth(m), MainHeight(m));
    }
    // The first may well be the page's largest image on a phone, just below the cover: it is
    // loaded at once, the others when they come near.
    if (!has("loading") && replaced > 0) out += " loading=\"lazy\"";
    out += "></picture>";
    ++replaced;
    copied = next;
    at = next;
  }
  // Adds what follows the last replacement, including an unfinished tag that ended the loop. With
  // nothing replaced this is the whole text.
  out.append(html.substr(copied));
  return out;
}

}  // namespace folionet::internal::service::handler
