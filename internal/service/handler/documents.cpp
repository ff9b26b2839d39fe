/*
 * Builds the addresses printed in the feeds and the sitemap, and sends a finished document. A
 * stored address is first encoded as one segment, then passed to FullURL, whose encoder keeps
 * existing escapes, so it is not encoded twice.
 */
#include "internal/service/handler/documents.hpp"

#include "internal/template/functions/functions.hpp"
#include "platform/http/form.hpp"

namespace folionet::internal::service::handler {

std::vector<i18n::Language> SiteLanguages() {
  std::vector<i18n::Language> out{i18n::DefaultLanguage()};
  // With English as the default, the list holds one entry, not two equal ones.
  if (out.front() != "en") out.emplace_back("en");
  return out;
}

std::string FullURL(std::string_view base, std::string_view lang, std::string_view path) {
  return std::string(base).append(
      platform::http::PercentEncodePathKeepingEscapes(template_functions::Link(lang, path)));
}

std::string ArticlePath(std::string_view url) {
  return "/article/" + platform::http::PercentEncodeSegment(url);
}

std::string TagPath(std::string_view url) {
  return "/tag/" + platform::http::PercentEncodeSegment(url);
}

void SendDocument(platform::http::Ctx& c, std::string_view contentType, const Document& doc) {
  c.Type(contentType);
  c.SendShared(doc.text);
}

}  // namespace folionet::internal::service::handler
