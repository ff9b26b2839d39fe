#pragma once

// The functions that the site's templates call, each a plain C++ function and, in All(), the
// same function as the template engine takes it, under its template name.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/service/config/config.hpp"
#include "platform/template/engine.hpp"
#include "platform/template/value.hpp"

namespace folionet::internal::template_functions {

using platform::Result;

// What "version" needs from the composition root.
class ServiceProvider {
 public:
  virtual ~ServiceProvider() = default;
  [[nodiscard]] virtual const service::config::Service& ConfigService() const = 0;
};

// "now": the current time; templates get it as local time, "YYYY-MM-DD HH:MM:SS".
[[nodiscard]] std::chrono::system_clock::time_point Now();
// "noescape": the text marked safe, inserted as it is wherever it goes.
[[nodiscard]] platform::tmpl::Value NoEscape(std::string_view html);
// "concat": the texts joined with nothing between them.
[[nodiscard]] std::string Concat(const std::vector<std::string_view>& texts);
// "gridsep": true after every third item of `count` items, except after the last one.
[[nodiscard]] bool GridSep(std::int64_t index, std::int64_t count);
// "version": the configured static version in decimal, read at each call.
[[nodiscard]] std::string Version(const ServiceProvider& sp);
// "trans": the text of `key` in `lang`, with any "%s" left in place.
[[nodiscard]] std::string Trans(std::string_view lang, std::string_view key);
// "link": `path` as a path of `lang`: unchanged for the default language, else under the
// language's prefix ("/en" for "/", "/en" + path otherwise).
[[nodiscard]] std::string Link(std::string_view lang, std::string_view path);

// "br": a page title made of a translation with a "<br>" and a filled-in title ("Tag<br>%s").
// The whole text is escaped, then the first "<br>" — the translation's own, which stands
// before the title — becomes a line break; anything the title holds stays text.
[[nodiscard]] platform::tmpl::Value Br(std::string_view title);

// "absurl": `path` as a full address of the site, SITE_URL (SiteBaseURL) and the path
// percent-encoded as an address (PercentEncodePathKeepingEscapes: the escapes of its
// segments stay as they are, as in an href); an http or https address stays as it is, and one
// of any other scheme (javascript:) gives the empty text. A SITE_URL that SiteBaseURL refuses
// fails the render; the server refuses to start with one.
[[nodiscard]] Result<std::string> AbsURL(const ServiceProvider& sp, std::string_view path);

// "segment": a stored address as one path segment (PercentEncodeSegment), for links built
// as concat("/article/", segment(a.URL)): "/", "?", "#", "%" and blanks in it cannot change
// the path, and the router's one decoding gives the address back.
[[nodiscard]] std::string Segment(std::string_view text);

struct NamedFunction {
  std::string name;
  platform::tmpl::Purity purity;
  platform::tmpl::Function fn;
};
using Named = std::vector<NamedFunction>;

// The seven functions under their template names, in the order they are registered: now,
// noescape, concat, gridsep, version, trans, link. `sp` must outlive them. All are pure but
// now; version, trans and link read state that is fixed once the server has started.
[[nodiscard]] Named All(const ServiceProvider& sp);

// The site's own functions, registered after All(): absurl, br, medialibrary (whether there is
// a media library: MEDIA_PATH is set) and segment. `sp` must outlive them.
[[nodiscard]] Named Site(const ServiceProvider& sp);

}  // namespace folionet::internal::template_functions
