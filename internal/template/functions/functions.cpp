/*
 * Builds the functions that templates call by name: plain C++ functions do the work, and adapters
 * in All and Site wrap them for the engine. An adapter checks the argument count where it is
 * fixed, turns each value into a text or an integer, calls the plain function and wraps its
 * result. A failed check comes back as an error, not as a default value. Adapters that need the
 * configuration keep a reference to the provider passed in, so it must outlive the returned list.
 */
#include "internal/template/functions/functions.hpp"

#include <ctime>

#include <fmt/format.h>

#include "internal/service/i18n/i18n.hpp"
#include "platform/base/strings.hpp"
#include "platform/http/form.hpp"
#include "platform/template/escape.hpp"

namespace folionet::internal::template_functions {

namespace tmpl = platform::tmpl;
namespace i18n = service::i18n;
using platform::Fail;
using platform::Result;

std::chrono::system_clock::time_point Now() { return std::chrono::system_clock::now(); }

tmpl::Value NoEscape(std::string_view html) { return tmpl::Value::Safe(html); }

// Adds up the sizes first, so the result is allocated once however many texts there are.
std::string Concat(const std::vector<std::string_view>& texts) {
  std::size_t size = 0;
  for (std::string_view t : texts) size += t.size();
  std::string out;
  out.reserve(size);
  for (std::string_view t : texts) out += t;
  return out;
}

// True after every third item, except where that item is the last. With 7 items, index 2 gives n =
// 3 and true; with 6 items, index 5 gives n = 6, which equals count, so false.
bool GridSep(std::int64_t index, std::int64_t count) {
  const std::int64_t n = index + 1;
  return n % 3 == 0 && n != count;
}

std::string Version(const ServiceProvider& sp) {
  return std::to_string(sp.ConfigService().StaticVersion());
}

std::string Trans(std::string_view lang, std::string_view key) {
  return i18n::Translate(lang, key, {});
}

// The default language has no prefix. For another language, say "xx", "/about" becomes
// "/xx/about", while "/" becomes "/xx" with no trailing slash.
std::string Link(std::string_view lang, std::string_view path) {
  if (lang == i18n::DefaultLanguage()) return std::string(path);
  std::string out;
  out.reserve(1 + lang.size() + path.size());
  out.append("/").append(lang);
  if (path != "/") out.append(path);
  return out;
}

Result<std::string> AbsURL(const ServiceProvider& sp, std::string_view path) {
  // A scheme is what comes before a ':' that precedes any '/', '?' or '#'.
  const std::size_t colon = path.find(':');
  // With no '/', '?' or '#' at all, find_first_of gives npos, so any colon counts as ending a
  // scheme: "mailto:a" enters here, "/a:b" does not.
  if (colon != std::string_view::npos && colon < path.find_first_of("/?#")) {
    const std::string scheme = platform::ToLower(path.substr(0, colon));
    // Lower case serves the comparison only; an accepted URL is returned as it was written. Any
    // other scheme yields an empty text, not an error.
    return scheme == "http" || scheme == "https" ? std::string(path) : std::string();
  }
  auto base = service::config::SiteBaseURL(sp.ConfigService());
  if (!base) return Fail(base.error());
  // An empty path also lands here and gives the base followed by "/".
  if (!path.starts_with('/')) base->push_back('/');
  return *base + platform::http::PercentEncodePathKeepingEscapes(path);
}

std::string Segment(std::string_view text) { return platform::http::PercentEncodeSegment(text); }

// Only the first exact "<br>" stays markup. The text on both sides goes through AppendHtml, so a
// second "<br>" or a "<BR>" is escaped like other text. That escaping is what allows the whole
// result to be marked safe.
tmpl::Value Br(std::string_view title) {
  static constexpr std::string_view kBreak = "<br>";
  std::string out;
  out.reserve(title.size() + 16);
  const std::size_t at = title.find(kBreak);
  if (at == std::string_view::npos) {
    tmpl::AppendHtml(out, title);
  } else {
    tmpl::AppendHtml(out, title.substr(0, at));
    out += kBreak;
    tmpl::AppendHtml(out, title.substr(at + kBreak.size()));
  }
  return tmpl::Value::Safe(out);
}

namespace {

// Argument checks shared by the adapters below; their errors fail the render.
Result<void> Count(std::string_view fn, tmpl::Args a, std::size_t n) {
  if (a.size() == n) return {};
  return Fail(fmt::format("{}: want {} argument{}, got {}", fn, n, n == 1 ? "" : "s", a.size()));
}

// A text argument; null (a missing field) is the empty text.
Result<std::string_view> Text(std::string_view fn, const tmpl::Value& v) {
  if (v.IsText() || v.IsNull()) return v.AsText();
  return Fail(fmt::format("{}: want a text, got {}", fn, tmpl::Value::KindName(v.kind())));
}

// Unlike Text, this takes no null: a missing field is an error here, not zero.
Result<std::int64_t> Int(std::string_view fn, const tmpl::Value& v) {
  if (v.kind() == tmpl::Value::Kind::kInt) return v.AsInt();
  return Fail(fmt::format("{}: want an integer, got {}", fn, tmpl::Value::KindName(v.kind())));
}

// f(language, text) for trans and link.
template <class F>
tmpl::Function TwoTexts(std::string_view name, F f) {
  // The name is captured as a view, so its characters must outlive the function; the string
  // literals passed by All do.
  return [name, f](tmpl::Args a) -> Result<tmpl::Value> {
    if (auto r = Count(name, a, 2); !r) return Fail(r.error());
    auto first = Text(name, a[0]);
    if (!first) return Fail(first.error());
    auto second = Text(name, a[1]);
    if (!second) return Fail(second.error());
    return tmpl::Value(f(*first, *second));
  };
}

}  // namespace

constexpr auto kPure = tmpl::Purity::kPure;
// For a function whose result can differ between calls with the same arguments, as the clock's
// does.
constexpr auto kImpure = tmpl::Purity::kImpure;

Named All(const ServiceProvider& sp) {
  Named fns;
  fns.emplace_back("now", kImpure, [](tmpl::Args a) -> Result<tmpl::Value> {
    if (auto r = Count("now", a, 0); !r) return Fail(r.error());
    const std::time_t t = std::chrono::system_clock::to_time_t(Now());
    std::tm local{};
    ::localtime_r(&t, &local);
    // The format gives 19 characters for a four-digit year, and strftime returns that length
    // without the terminating zero.
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return tmpl::Value(std::string_view(text, n));
  });
  fns.emplace_back("noescape", kPure, [](tmpl::Args a) -> Result<tmpl::Value> {
    if (auto r = Count("noescape", a, 1); !r) return Fail(r.error());
    // Read only to reject values that are neither text nor null; the result is made from the
    // argument itself.
    auto text = Text("noescape", a[0]);
    if (!text) return Fail(text.error());
    // Shares the text rather than copying it: article bodies are large.
    return a[0].IsNull() ? NoEscape("") : a[0].MarkedSafe();
  });
  fns.emplace_back("concat", kPure, [](tmpl::Args a) -> Result<tmpl::Value> {
    // Takes any number of arguments, including none; a null one adds nothing.
    std::vector<std::string_view> parts;
    parts.reserve(a.size());
    for (const tmpl::Value& v : a) {
      auto text = Text("concat", v);
      if (!text) return Fail(text.error());
      parts.push_back(*text);
    }
    return tmpl::Value::Joined(std::span<const std::string_view>(parts));
  });
  fns.emplace_back("gridsep", kPure, [](tmpl::Args a) -> Result<tmpl::Value> {
    if (auto r = Count("gridsep", a, 2); !r) return Fail(r.error());
    auto index = Int("gridsep", a[0]);
    if (!index) return Fail(index.error());
    auto count = Int("gridsep", a[1]);
    if (!count) return Fail(count.error());
    return tmpl::Value(GridSep(*index, *count));
  });
  fns.emplace_back("version", kPure, [&sp](tmpl::Args a) -> Result<tmpl::Value> {
    if (auto r = Count("version", a, 0); !r) return Fail(r.error());
    return tmpl::Value(Version(sp));
  });
  fns.emplace_back("trans", kPure, TwoTexts("trans", Trans));
  fns.emplace_back("link", kPure, TwoTexts("link", Link));
  return fns;
}

Named Site(const ServiceProvider& sp) {
  Named fns;
  fns.emplace_back("absurl", kPure, [&sp](tmpl::Args a) -> Result<tmpl::Value> {
    if (auto r = Count("absurl", a, 1); !r) return Fail(r.error());
    auto path = Text("absurl", a[0]);
    if (!path) return Fail(path.error());
    // A refused scheme arrives as an empty text and renders as such; only a failure to get the
    // site's base URL is an error.
    auto url = AbsURL(sp, *path);
    if (!url) return Fail(url.error());
    return tmpl::Value(std::move(*url));
  });
  fns.emplace_back("br", kPure, [](tmpl::Args a) -> Result<tmpl::Value> {
    if (auto r = Count("br", a, 1); !r) return Fail(r.error());
    auto text = Text("br", a[0]);
    if (!text) return Fail(text.error());
    return Br(*text);
  });
  fns.emplace_back("medialibrary", kPure, [&sp](tmpl::Args a) -> Result<tmpl::Value> {
    if (auto r = Count("medialibrary", a, 0); !r) return Fail(r.error());
    // The same test by which Init decides to open the media library, so templates and the provider
    // agree on whether there is one.
    return tmpl::Value(!sp.ConfigService().MediaPath().empty());
  });
  fns.emplace_back("segment", kPure, [](tmpl::Args a) -> Result<tmpl::Value> {
    if (auto r = Count("segment", a, 1); !r) return Fail(r.error());
    auto text = Text("segment", a[0]);
    if (!text) return Fail(text.error());
    return tmpl::Value(Segment(*text));
  });
  return fns;
}

}  // namespace folionet::internal::template_functions
