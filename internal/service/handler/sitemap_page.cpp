#include "internal/service/handler/sitemap_page.hpp"

#include <map>
#include <memory>
#include <utility>

#include "internal/helper/datetime/datetime.hpp"
#include "internal/helper/errors/errors.hpp"
#include "internal/service/handler/cache_keys.hpp"
#include "internal/service/handler/cached.hpp"
#include "internal/service/handler/documents.hpp"
#include "internal/service/handler/failures.hpp"
#include "internal/service/handler/xml_text.hpp"
#include "platform/http/form.hpp"

namespace folionet::internal::service::handler {

namespace http = platform::http;
using platform::Fail;
using platform::Result;

namespace {

constexpr std::string_view kXml = "application/xml; charset=utf-8";

void Alternate(std::string& out, std::string_view hreflang, std::string_view href) {
  out.append(R"(<xhtml:link rel="alternate" hreflang=")");
  AppendXml(out, hreflang);
  out.append(R"(" href=")");
  AppendXml(out, href);
  out.append(R"("/>)");
}

}  // namespace

std::string Sitemap(std::string_view base, std::span<const i18n::Language> languages,
                    std::span<const SitemapPage> pages) {
  std::string out = R"(<?xml version="1.0" encoding="utf-8"?>)"
                    "\n"
                    R"(<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9" )"
                    R"(xmlns:xhtml="http://www.w3.org/1999/xhtml">)"
                    "\n";
  for (const SitemapPage& p : pages) {
    out.append("<url><loc>");
    AppendXml(out, FullURL(base, p.lang, p.path));
    out.append("</loc>");
    if (p.lastmod) {
      out.append("<lastmod>").append(helper::datetime::FormatRFC3339(*p.lastmod));
      out.append("</lastmod>");
    }
    if (p.inEveryLanguage) {
      for (const i18n::Language& l : languages) Alternate(out, l, FullURL(base, l, p.path));
      // Paths without a prefix are the default language's.
      Alternate(out, "x-default",
                std::string(base).append(platform::http::PercentEncodePathKeepingEscapes(p.path)));
    }
    out.append("</url>\n");
  }
  out.append("</urlset>\n");
  return out;
}

boost::asio::awaitable<Result<std::vector<SitemapPage>>> sitemapPage::pages(
    const platform::Context& ctx, std::span<const i18n::Language> languages) const {
  std::vector<SitemapPage> out;
  // Tags have no language: a tag in use in any language has its page in every one.
  std::map<std::string, model::Tag> used;
  for (const i18n::Language& lang : languages) {
    auto articles = co_await articleRepository.GetAllPreview(ctx, i18n::LanguageID(lang));
    if (!articles) co_return Fail(helper::errors::Wrap(articles.error(), "can't get articles"));
    std::optional<model::TimePoint> newest;
    if (!articles->empty()) newest = articles->front().PublishTime;
    out.push_back({lang, "/", newest, true});
    for (const model::ArticlePreview& a : *articles) {
      out.push_back({lang, ArticlePath(a.URL), a.PublishTime, false});
    }
    auto tags = co_await tagRepository.GetAllUsed(ctx, i18n::LanguageID(lang));
    if (!tags) co_return Fail(helper::errors::Wrap(tags.error(), "can't get tags"));
    for (model::Tag& t : *tags) used.emplace(t.URL, std::move(t));
  }
  for (const auto& [url, tag] : used) {
    for (const i18n::Language& lang : languages) {
      auto articles =
          co_await articleRepository.GetPreviewByTagID(ctx, tag.ID, i18n::LanguageID(lang));
      if (!articles) co_return Fail(helper::errors::Wrap(articles.error(), "can't get articles"));
      std::optional<model::TimePoint> newest;
      if (!articles->empty()) newest = articles->front().PublishTime;
      out.push_back({lang, TagPath(url), newest, true});
    }
  }
  co_return out;
}

boost::asio::awaitable<Result<void>> sitemapPage::handler(http::Ctx& c) const {
  // Run by one of the requests that miss at once; it logs what fails.
  auto build = [&](const Filling<Document>& filling)
      -> boost::asio::awaitable<Result<std::shared_ptr<const Document>>> {
    const std::vector<i18n::Language> languages = SiteLanguages();
    auto list = co_await pages(c.Context(), languages);
    if (!list) {
      LogFailure(c.Context(), list.error(), "sitemap");
      co_return Fail(list.error());
    }
    auto doc = std::make_shared<const Document>(
        Document{std::make_shared<const std::string>(Sitemap(baseURL, languages, *list))});
    filling.Store(doc);
    co_return doc;
  };
  auto doc = co_await Fill<Document>(cacheService, flights, SitemapKey(), std::move(build));
  if (!doc) {
    LogWaitFailure(c.Context(), doc.error(), "sitemap");
    co_return Fail(doc.error());
  }
  SendDocument(c, kXml, **doc);
  co_return Result<void>();
}

http::Handler NewSitemapHandler(CacheService& cacheService,
                                const ArticleRepository& articleRepository,
                                const TagRepository& tagRepository, std::string baseURL) {
  auto page = std::make_shared<const sitemapPage>(cacheService, articleRepository, tagRepository,
                                                  std::move(baseURL));
  return [page](http::Ctx& c) { return page->handler(c); };
}

}  // namespace folionet::internal::service::handler
