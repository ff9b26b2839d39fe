/*
 * Lists, uploads and deletes the images of the media library, answering with a page, a redirect or
 * JSON. An upload takes its files one by one: inspect the bytes, look their hash up, write the
 * files, then add the row, so that a row is added only once its files were kept. Deletion runs the
 * other way, the row in a transaction first and the files after it. render serves the plain view,
 * an upload with refusals and a refused deletion alike. One constant page object is shared by the
 * four handlers, and what it refers to must outlive them.
 */
#include "internal/service/handler/admin/media_pages.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/helper/datetime/datetime.hpp"
#include "internal/helper/request/request.hpp"
#include "internal/service/handler/admin/notice.hpp"
#include "internal/service/handler/admin/page.hpp"
#include "internal/service/handler/media_images.hpp"
#include "internal/service/i18n/i18n.hpp"
#include "platform/base/unavailable.hpp"
#include "platform/http/status_error.hpp"
#include "platform/image/image.hpp"
#include "platform/template/escape.hpp"
#include "platform/template/value.hpp"
#include "platform/validation/validation.hpp"
#include "shared/db/value.hpp"

namespace folionet::internal::service::handler::admin {

namespace http = platform::http;
namespace tmpl = platform::tmpl;
using platform::Context;
using platform::Fail;
using platform::Result;

namespace {

constexpr std::string_view kField = "file";
constexpr std::size_t kNameLimit = 255;  // code points, as the column holds

// The file's name as the library shows it: its last path segment, without control
// characters, UTF-8 (other bytes dropped), at most 255 code points; "image" when nothing is
// left.
std::string DisplayName(std::string_view sent) {
  // Either slash counts, as a client may send a Windows path: "C:\pics\a.png" becomes "a.png". A
  // name that ends in a slash leaves nothing and turns into "image".
  if (const auto slash = sent.find_last_of("/\\"); slash != std::string_view::npos) {
    sent.remove_prefix(slash + 1);
  }
  std::string out;
  std::size_t points = 0;
  for (std::size_t i = 0; i < sent.size() && points < kNameLimit;) {
    const auto c = static_cast<unsigned char>(sent[i]);
    // The length by the lead byte's top bits: 0xC3 >> 5 is 6, so two bytes. A stray continuation
    // byte such as 0xA9 matches no case and gives 0.
    const std::size_t len = c < 0x80         ? 1
                            : (c >> 5) == 6  ? 2
                            : (c >> 4) == 14 ? 3
                            : (c >> 3) == 30 ? 4
                                             : 0;
    // A bad sequence costs one byte, not its whole announced length, so the text after it
    // survives: in 0xC3 followed by "A", 0xC3 is dropped and "A" is kept. The bounds test comes
    // first, so a sequence cut off by the end of the name is not judged by its remains.
    if (len == 0 || i + len > sent.size() || !platform::validation::IsUTF8(sent.substr(i, len))) {
      ++i;
      continue;
    }
    if (len > 1 || (c >= 0x20 && c != 0x7F)) {
      out.append(sent.substr(i, len));
      // Counts what is kept, not what is read: dropped bytes don't use up the limit, and a
      // four-byte character counts once.
      ++points;
    }
    i += len;
  }
  return out.empty() ? "image" : out;
}

// The name without its extension, for the snippets' alternative text.
std::string AltOf(std::string_view name) {
  // Only the last extension goes: "a.b.png" gives "a.b". A name whose only dot is its first
  // character, such as ".png", stays whole, so the alternative text isn't empty.
  const auto dot = name.rfind('.');
  return std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

std::string HTMLAttr(std::string_view text) {
  std::string out;
  tmpl::AppendHtml(out, text);
  return out;
}

// Puts a backslash before the characters that would close the brackets or start emphasis or code:
// "a_b[1]" becomes "a\_b\[1\]".
std::string MarkdownText(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    if (ch == '[' || ch == ']' || ch == '\\' || ch == '*' || ch == '_' || ch == '`') out += '\\';
    out += ch;
  }
  return out;
}

// "<img src=... alt=...>" and "![alt](src)": what the author pastes into a text.
std::string HTMLSnippet(const model::Media& m) {
  return fmt::format("<img src=\"{}\" alt=\"{}\">", MediaMainFile(m), HTMLAttr(AltOf(m.Name)));
}
std::string MarkdownSnippet(const model::Media& m) {
  return fmt::format("![{}]({})", MarkdownText(AltOf(m.Name)), MediaMainFile(m));
}
// An image narrower than 480 has a thumbnail of its own width: 300 stays 300, 1200 becomes 480.
// ImageData works out "ThumbWidth" by the same bound, and the two must change together.
std::string Thumb(const model::Media& m) {
  return MediaFile(m.Hash, std::min<int>(m.Width, 480), "webp");
}

// Below 1024 * 1024 bytes the size is rounded up to whole units of 1024, so one byte reads "1 kB"
// and not "0 kB". From there on it has one decimal, dropped when it is zero: 2097152 gives "2 MB",
// 1572864 gives "1.5 MB". Every language but "en" gets the decimal comma and the Cyrillic units.
std::string SizeText(std::string_view lang, std::uint64_t bytes) {
  const bool en = lang == "en";
  if (bytes < 1024 * 1024) {
    return fmt::format("{} {}", (bytes + 1023) / 1024, en ? "kB" : "КБ");
  }
  const double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
  std::string number = fmt::format("{:.1f}", mb);
  if (number.ends_with(".0")) number.resize(number.size() - 2);
  if (!en) std::replace(number.begin(), number.end(), '.', ',');
  return fmt::format("{} {}", number, en ? "MB" : "МБ");
}

tmpl::Value ImageData(std::string_view lang, const model::Media& m,
                      const std::vector<model::MediaUse>& uses) {
  tmpl::List used;
  for (const auto& u : uses) {
    // `uses` may cover the whole library, as it does when render calls this, so the entries of
    // other images are passed over.
    if (u.MediaID != m.ID) continue;
    tmpl::Map use;
    use.Set("Title", u.Title);
    use.Set("Edit", fmt::format("/admin/article/edit/{}", u.ArticleID));
    use.Set("IsActive", u.IsActive);
    used.push_back(tmpl::Value(std::move(use)));
  }
  tmpl::Map data;
  data.Set("ID", m.ID);
  data.Set("Name", m.Name);
  data.Set("Width", static_cast<std::uint64_t>(m.Width));
  data.Set("Height", static_cast<std::uint64_t>(m.Height));
  data.Set("Size", SizeText(lang, m.Bytes));
  data.Set("Date", helper::datetime::FormatDateStr(lang, m.CreatedAt));
  data.Set("Src", MediaMainFile(m));
  data.Set("Thumb", Thumb(m));
  const std::uint64_t thumbWidth = std::min<std::uint32_t>(m.Width, 480);
  data.Set("ThumbWidth", thumbWidth);
  // Scales the height in 64-bit whole numbers: 1200 by 800 gives 800 * 480 / 1200 = 320. A very
  // flat image, 5000 by 3, would come to 0 and is raised to 1; a width of 0 is answered before the
  // division.
  data.Set("ThumbHeight",
           m.Width == 0 ? 0 : std::max<std::uint64_t>(1, m.Height * thumbWidth / m.Width));
  data.Set("HTML", HTMLSnippet(m));
  data.Set("Markdown", MarkdownSnippet(m));
  data.Set("Uses", std::move(used));
  return tmpl::Value(std::move(data));
}

nlohmann::json ImageJSON(const model::Media& m) {
  return {{"id", m.ID},
          {"name", m.Name},
          {"width", m.Width},
          {"height", m.Height},
          {"src", MediaMainFile(m)},
          {"thumb", Thumb(m)},
          {"html", HTMLSnippet(m)},
          {"markdown", MarkdownSnippet(m)}};
}

// What became of one file of an upload.
struct Outcome {
  std::string name;
  // `image` is set whenever `ok` is true and empty otherwise; upload relies on this when it reads
  // the last image's ID for the notice.
  bool ok = false;
  std::string message;
  std::optional<model::Media> image;
};

std::string RefusalText(std::string_view lang, platform::image::Refusal why,
                        const std::string& name, std::uint64_t maxPixels) {
  using platform::image::Refusal;
  switch (why) {
    case Refusal::kNotAnImage:
      return i18n::T(lang, "admin_media_err_not_image", name);
    case Refusal::kSvg:
      return i18n::T(lang, "admin_media_err_svg", name);
    case Refusal::kTooManyPixels:
      // The limit is named in whole millions, rounded down: 40500000 pixels read as 40.
      return i18n::T(lang, "admin_media_err_pixels", name, maxPixels / 1'000'000);
    case Refusal::kCorrupt:
      return i18n::T(lang, "admin_media_err_corrupt", name);
  }
  // Reached only by a value outside the four cases, which is then reported as a damaged image.
  return i18n::T(lang, "admin_media_err_corrupt", name);
}

bool WantsJSON(const http::Ctx& c) {
  // A plain substring search: the type counts wherever it stands in the header, and its q-value is
  // not weighed.
  return c.Get("Accept").find("application/json") != std::string_view::npos;
}

}  // namespace

boost::asio::awaitable<Result<void>> mediaPages::library(http::Ctx& c) const {
  co_return co_await render(c, {}, {});
}

// The library page, with what an upload or a refused deletion has to say.
boost::asio::awaitable<Result<void>> mediaPages::render(http::Ctx& c, tmpl::Value messages,
                                                        tmpl::Value refused) const {
  const i18n::Language lang = i18n::LanguageFromContext(c);
  auto images = co_await mediaRepository.GetAll(c.Context());
  if (!images) {
    LogError(c, images.error(), "media page: can't get images");
    co_return Fail(images.error());
  }
  // The images and their uses are two separate reads. A use whose image is not in the first result
  // matches nothing in ImageData and simply doesn't show.
  auto uses = co_await mediaRepository.GetUses(c.Context());
  if (!uses) {
    LogError(c, uses.error(), "media page: can't get their uses");
    co_return Fail(uses.error());
  }
  tmpl::List list;
  list.reserve(images->size());
  for (const auto& m : *images) list.push_back(ImageData(lang, m, *uses));
  tmpl::Map data;
  data.Set("lang", lang);
  data.Set("section", "media");
  data.Set("images", std::move(list));
  data.Set("maxSize", SizeText(lang, maxBytes));
  // A null value means the caller has nothing to say, and the key is then left out of the
  // template's data.
  if (!messages.IsNull()) data.Set("messages", std::move(messages));
  if (!refused.IsNull()) data.Set("refused", std::move(refused));
  if (const auto notice = TakeNotice(c)) data.Set("notice", NoticeData(lang, *notice));
  const tmpl::Value value(std::move(data));
  co_return c.Render("admin/media", value, kLayout);
}

boost::asio::awaitable<Result<void>> mediaPages::list(http::Ctx& c) const {
  auto images = co_await mediaRepository.GetAll(c.Context());
  if (!images) {
    LogError(c, images.error(), "media list: can't get images");
    co_return Fail(images.error());
  }
  // Made an array at once, so that an empty library is sent as [] and not as null.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& m : *images) out.push_back(ImageJSON(m));
  c.Type("application/json");
  co_return c.SendString(nlohmann::json{{"images", std::move(out)}}.dump());
}

boost::asio::awaitable<Result<void>> mediaPages::upload(http::Ctx& c) const {
  const i18n::Language lang = i18n::LanguageFromContext(c);
  const auto& body = ParseBody(c, "media upload");
  if (!body) co_return Fail(body.error());
  std::vector<Outcome> outcomes;
  // No transaction spans the loop. When a later file ends the request with an error, the images
  // added before it stay, and a repeated upload finds them by their hash.
  for (const http::FormFile& file : body->Files()) {
    if (file.field != kField) continue;
    Outcome o;
    o.name = DisplayName(file.filename);
    // The workers own what they read: the request may go before they end.
    auto bytes = std::make_shared<const std::string>(file.content);
    auto inspected = co_await mediaFiles.Inspect(bytes);
    std::optional<Result<void>> kept;
    if (inspected) {
      auto found = co_await mediaRepository.GetByHash(c.Context(), inspected->hash);
      // Known bytes need neither new files nor a row. This also catches the same image sent twice
      // in one upload: the second copy finds the row the first one added. The answer carries the
      // stored image, whose name may differ from the one sent now.
      if (found) {
        o.ok = true;
        o.message = i18n::T(lang, "admin_media_exists", o.name);
        o.image = std::move(*found);
        outcomes.push_back(std::move(o));
        continue;
      }
      if (!shared::db::IsNotFoundError(found.error())) {
        LogError(c, found.error(), "media upload: can't look the image up");
        co_return Fail(found.error());
      }
      kept = co_await mediaFiles.Keep(bytes, *inspected);
    }
    // Joins the two steps into one result. `kept` is empty only when the inspection failed, and
    // then that error is taken, so `*kept` is read only when it holds a value.
    const Result<void> done = !inspected ? Result<void>(Fail(inspected.error())) : *kept;
    if (!done) {
      if (platform::IsUnavailable(done.error())) {
        // Nothing taken yet: the whole upload waits for another time.
        if (outcomes.empty()) co_return Fail(done.error());
        // With earlier files already settled, a busy queue refuses just this file, and the loop
        // goes on to the next.
        o.message = i18n::T(lang, "admin_media_err_busy", o.name);
      } else if (const auto* refused = platform::As<platform::image::RefusedError>(done.error())) {
        LogInfo(c, done.error(), "media upload: refused " + o.name);
        o.message = RefusalText(lang, refused->why, o.name, maxPixels);
      } else {
        // Neither a busy queue nor a refused image: the request ends here, without the messages
        // gathered so far.
        LogError(c, done.error(), "media upload");
        co_return Fail(done.error());
      }
      outcomes.push_back(std::move(o));
      continue;
    }
    model::Media row;
    row.Hash = inspected->hash;
    row.Name = o.name;
    row.Format = inspected->format;
    row.Width = static_cast<std::uint32_t>(inspected->width);
    row.Height = static_cast<std::uint32_t>(inspected->height);
    row.Bytes = file.content.size();
    row.CreatedAt =
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    auto id = co_await mediaRepository.Add(c.Context(), row);
    if (!id && shared::db::IsDuplicateKeyError(id.error())) {
      // The same bytes, added by another upload since the look-up: that one's row.
      auto found = co_await mediaRepository.GetByHash(c.Context(), row.Hash);
      if (found) {
        o.ok = true;
        o.message = i18n::T(lang, "admin_media_exists", o.name);
        o.image = std::move(*found);
        outcomes.push_back(std::move(o));
        continue;
      }
      // Puts the look-up's error in place of the duplicate-key one, so that the branch below logs
      // and returns what failed last.
      id = Fail(found.error());
    }
    if (!id) {
      // The files stay: they are named by these bytes, and the next upload of them uses them.
      LogError(c, id.error(), "media upload: can't add image");
      co_return Fail(id.error());
    }
    // Must come before the row is moved into the outcome: the JSON answer and the notice take the
    // ID from there.
    row.ID = *id;
    o.ok = true;
    o.message = i18n::T(lang, "admin_media_added", o.name);
    o.image = std::move(row);
    outcomes.push_back(std::move(o));
  }
  // No file came in the expected field. One failed outcome gives both kinds of answer a message,
  // and keeps `outcomes.back()` below from meeting an empty list.
  if (outcomes.empty()) {
    Outcome none;
    none.message = i18n::T(lang, "admin_media_err_none");
    outcomes.push_back(std::move(none));
  }

  if (WantsJSON(c)) {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& o : outcomes) {
      nlohmann::json f{{"name", o.name}, {"ok", o.ok}, {"message", o.message}};
      f["image"] = o.image ? ImageJSON(*o.image) : nlohmann::json(nullptr);
      files.push_back(std::move(f));
    }
    c.Type("application/json");
    co_return c.SendString(nlohmann::json{{"files", std::move(files)}}.dump());
  }
  const bool all =
      std::all_of(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return o.ok; });
  if (all) {
    // The notice carries one ID, that of the last file, whether it was added now or found in the
    // library.
    SetNotice(c, {NoticeCode::kMediaUploaded, outcomes.back().image->ID});
    co_return c.Redirect("/admin/media");
  }
  // At least one file was refused, so the page is rendered in place of a redirect, with the
  // messages of the accepted files among the others.
  tmpl::List messages;
  for (const auto& o : outcomes) {
    tmpl::Map m;
    m.Set("Text", o.message);
    m.Set("Refused", !o.ok);
    messages.push_back(tmpl::Value(std::move(m)));
  }
  co_return co_await render(c, tmpl::Value(std::move(messages)), {});
}

boost::asio::awaitable<Result<void>> mediaPages::remove(http::Ctx& c) const {
  const Context& ctx = c.Context();
  const i18n::Language lang = i18n::LanguageFromContext(c);
  auto id = helper::request::ConvertToUint64(c, "id");
  if (!id) co_return Fail(http::NewError(404, id.error().Text()));
  model::Media image;
  std::vector<model::MediaUse> uses;
  // These three carry results out of the transaction's work, which captures them by reference.
  // They live in this coroutine's frame, which lasts until ReadCommitted has finished.
  bool gone = false;
  Work work = [&](const Context& tx) -> boost::asio::awaitable<Result<void>> {
    auto locked = co_await mediaRepository.LockByID(tx, *id);
    if (!locked) {
      gone = shared::db::IsNotFoundError(locked.error());
      co_return Fail(helper::errors::Wrap(locked.error(), "can't get image"));
    }
    image = std::move(*locked);
    // Read after the row is locked and in the same transaction as the deletion, so the decision
    // and the change belong together.
    auto used = co_await mediaRepository.GetUsesOf(tx, image.ID, image.Hash);
    if (!used) co_return Fail(helper::errors::Wrap(used.error(), "can't get its uses"));
    uses = std::move(*used);
    // Success here doesn't mean deleted: the code after the transaction tells the two apart by
    // whether `uses` is empty.
    if (!uses.empty()) co_return Result<void>();  // kept: nothing to change
    auto deleted = co_await mediaRepository.Delete(tx, image.ID);
    if (!deleted) co_return Fail(helper::errors::Wrap(deleted.error(), "can't delete image"));
    co_return Result<void>();
  };
  auto done = co_await tm.ReadCommitted(ctx, work);
  // Tested before the general failure, so that an ID with no image gives a 404 and isn't logged as
  // an error.
  if (!done && gone) co_return Fail(http::NewError(404));
  if (!done) {
    LogError(c, done.error(), "media delete");
    co_return Fail(done.error());
  }
  if (!uses.empty()) {
    tmpl::Map refused;
    refused.Set("Text", i18n::T(lang, "admin_media_err_used", image.Name));
    refused.Set("Image", ImageData(lang, image, uses));
    co_return co_await render(c, {}, tmpl::Value(std::move(refused)));
  }
  MediaUpload files{image.Hash, image.Format, static_cast<int>(image.Width),
                    static_cast<int>(image.Height)};
  // The row is gone: files left behind by a failure here are never named again.
  if (auto r = co_await mediaFiles.Remove(std::move(files)); !r) {
    // Logged but not returned: the image has already left the library, so the author still sees
    // the deletion succeed.
    LogError(c, r.error(), "media delete: can't remove files");
  }
  SetNotice(c, {NoticeCode::kMediaDeleted, 0});
  co_return c.Redirect("/admin/media");
}

MediaHandlers NewMediaHandlers(const TransactionManager& tm, const MediaRepository& mediaRepository,
                               const MediaFiles& mediaFiles, std::uint64_t maxBytes,
                               std::uint64_t maxPixels) {
  auto pages =
      std::make_shared<const mediaPages>(tm, mediaRepository, mediaFiles, maxBytes, maxPixels);
  // The order must match the members of MediaHandlers. All four have the same type, so a swapped
  // pair would compile and serve the wrong action.
  return {
      [pages](http::Ctx& c) { return pages->library(c); },
      [pages](http::Ctx& c) { return pages->list(c); },
      [pages](http::Ctx& c) { return pages->upload(c); },
      [pages](http::Ctx& c) { return pages->remove(c); },
  };
}

}  // namespace folionet::internal::service::handler::admin
