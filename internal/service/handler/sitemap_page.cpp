/*
 * Turns the active articles and the tags in use into sitemap XML and answers requests with it. On
 * a cache miss, two database reads feed SitemapPages, which flattens them into one ordered list of
 * pages; Sitemaps then writes that list as a single document, or as numbered files under an index.
 * Both request handlers go through the same cached SitemapFiles, so the index and the files it
 * names come from one build as long as that entry stays cached. The numbering from 1 is a contract
 * between the index text and the file lookup, and has to change in both together.
 */
#include "internal/service/handler/sitemap_page.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include <fmt/format.h>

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

// Appends one url element. A page that exists in every language links to all of them, its own
// included, and then to x-default: with two languages that makes three links. Other pages get no
// links at all, because their path is known to exist in their own language only.
void AppendPage(std::string& out, std::string_view base, std::span<const i18n::Language> languages,
                const SitemapPage& p) {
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

constexpr std::string_view kListHead =
    R"(<?xml version="1.0" encoding="utf-8"?>)"
    "\n"
    R"(<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9" )"
    R"(xmlns:xhtml="http://www.w3.org/1999/xhtml">)"
    "\n";
constexpr std::string_view kListTail = "</urlset>\n";

}  // namespace

// An estimate from string capacities, without the shared pointers' control blocks. The front()
// inside sizeof is never evaluated, so an empty list of files is fine here.
std::size_t SitemapFiles::CacheBytes() const {
  std::size_t n = sizeof(SitemapFiles) + files.capacity() * sizeof(files.front());
  for (const auto& f : files) n += sizeof(std::string) + f->capacity();
  return n + (main ? sizeof(std::string) + main->capacity() : 0);
}

// Fills files in page order and opens a new one only when the next entry does not fit. With
// limits.urls at 2, five pages give files of 2, 2 and 1 addresses and an index naming three files.
// No pages at all still give one valid list, with no addresses in it.
SitemapFiles Sitemaps(std::string_view base, std::span<const i18n::Language> languages,
                      std::span<const SitemapPage> pages, SitemapLimits limits) {
  struct File {
    std::string text;
    std::size_t urls = 0;
    std::optional<model::TimePoint> lastmod;
  };
  std::vector<File> files(1);
  files.back().text.append(kListHead);
  std::string entry;
  for (const SitemapPage& p : pages) {
    entry.clear();
    AppendPage(entry, base, languages, p);
    File* f = &files.back();
    // A file that holds at least one address and has no room for this one ends here.
    if (f->urls > 0 && (f->urls == limits.urls ||
                        f->text.size() + entry.size() + kListTail.size() > limits.bytes)) {
      f->text.append(kListTail);
      files.emplace_back().text.append(kListHead);
      // emplace_back may move the whole vector, so the pointer is taken again.
      f = &files.back();
    }
    f->text.append(entry);
    ++f->urls;
    // The index dates each file by its newest page; pages without a date leave it as it is.
    if (p.lastmod && (!f->lastmod || *f->lastmod < *p.lastmod)) f->lastmod = p.lastmod;
  }
  files.back().text.append(kListTail);

  SitemapFiles out;
  // The list of files stays empty here, which is how the file handler knows that there is nothing
  // to serve by number.
  if (files.size() == 1) {
    out.main = std::make_shared<const std::string>(std::move(files.front().text));
    return out;
  }
  std::string index = R"(<?xml version="1.0" encoding="utf-8"?>)"
                      "\n"
                      R"(<sitemapindex xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">)"
                      "\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    index.append("<sitemap><loc>");
    AppendXml(index, std::string(base).append(fmt::format("/sitemap-{}.xml", i + 1)));
    index.append("</loc>");
    if (files[i].lastmod) {
      index.append("<lastmod>").append(helper::datetime::FormatRFC3339(*files[i].lastmod));
      index.append("</lastmod>");
    }
    index.append("</sitemap>\n");
    out.files.push_back(std::make_shared<const std::string>(std::move(files[i].text)));
  }
  index.append("</sitemapindex>\n");
  out.main = std::make_shared<const std::string>(std::move(index));
  return out;
}

std::vector<SitemapPage> SitemapPages(std::span<const i18n::Language> languages,
                                      std::span<const model::ArticleAddress> articles,
                                      std::span<const model::TagUse> tags) {
  std::vector<SitemapPage> out;
  // Room for the largest result: an article appears under its one language, a tag once per
  // language. Two languages, 10 articles and 3 tag rows reserve 10 + 2 * (1 + 3) = 18.
  out.reserve(articles.size() + languages.size() * (1 + tags.size()));
  for (const i18n::Language& lang : languages) {
    const model::LanguageID id = i18n::LanguageID(lang);
    // An index rather than a reference, since the pushes below may move the elements. A language
    // without articles keeps its main page, undated.
    const std::size_t main = out.size();
    out.push_back({lang, "/", std::nullopt, true});
    for (const model::ArticleAddress& a : articles) {
      if (a.Language != id) continue;
      // The articles come newest first: the first is the main page's newest.
      if (!out[main].lastmod) out[main].lastmod = a.PublishTime;
      out.push_back({lang, ArticlePath(a.URL), a.PublishTime, false});
    }
  }
  // The tags in use in any of the languages, by address, with their newest article in each.
  std::map<std::string, std::map<model::LanguageID, model::TimePoint>> used;
  for (const model::TagUse& t : tags) {
    const bool ours = std::any_of(languages.begin(), languages.end(), [&](const auto& lang) {
      return i18n::LanguageID(lang) == t.Language;
    });
    // A tag used only in languages the site does not list never enters the map, so it gets no
    // page.
    if (ours) used[t.URL][t.Language] = t.Newest;
  }
  for (const auto& [url, newest] : used) {
    // A tag used in one of two languages yields two pages: one dated, the other without lastmod.
    for (const i18n::Language& lang : languages) {
      const auto it = newest.find(i18n::LanguageID(lang));
      std::optional<model::TimePoint> lastmod;
      if (it != newest.end()) lastmod = it->second;
      out.push_back({lang, TagPath(url), lastmod, true});
    }
  }
  return out;
}

boost::asio::awaitable<Result<std::shared_ptr<const SitemapFiles>>> sitemapPage::sitemaps(
    http::Ctx& c) const {
  // Run by one of the requests that miss at once; it logs what fails.
  auto build = [&](const Filling<SitemapFiles>& filling)
      -> boost::asio::awaitable<Result<std::shared_ptr<const SitemapFiles>>> {
    auto articles = co_await articleRepository.GetAllActiveAddresses(c.Context());
    if (!articles) {
      const auto err = helper::errors::Wrap(articles.error(), "can't get articles");
      LogFailure(c.Context(), err, "sitemap");
      co_return Fail(err);
    }
    auto tags = co_await tagRepository.GetUsesWithNewest(c.Context());
    if (!tags) {
      const auto err = helper::errors::Wrap(tags.error(), "can't get tags");
      LogFailure(c.Context(), err, "sitemap");
      co_return Fail(err);
    }
    const std::vector<i18n::Language> languages = SiteLanguages();
    const std::vector<SitemapPage> pages = SitemapPages(languages, *articles, *tags);
    auto files = std::make_shared<const SitemapFiles>(Sitemaps(baseURL, languages, pages, limits));
    // Reached only after both reads succeeded, so a failed read never stores a partial sitemap.
    filling.Store(files);
    co_return files;
  };
  auto files = co_await Fill<SitemapFiles>(cacheService, flights, SitemapKey(), std::move(build));
  if (!files) LogWaitFailure(c.Context(), files.error(), "sitemap");
  co_return files;
}

boost::asio::awaitable<Result<void>> sitemapPage::handler(http::Ctx& c) const {
  auto files = co_await sitemaps(c);
  if (!files) co_return Fail(files.error());
  c.Type(kXml);
  c.SendShared((*files)->main);
  co_return Result<void>();
}

boost::asio::awaitable<Result<void>> sitemapPage::file(http::Ctx& c) const {
  // "sitemap-N.xml", N of up to six digits without a leading zero (the route's pattern).
  const std::string_view name = c.Params("file");
  // "sitemap-" is 8 characters and ".xml" 4: "sitemap-12.xml" has 14, which leaves 2 digits from
  // position 8. The subtraction relies on the route's pattern, as a name shorter than 12 would
  // wrap around.
  const std::string_view digits = name.substr(8, name.size() - 12);
  std::size_t number = 0;
  for (const char ch : digits) number = number * 10 + static_cast<std::size_t>(ch - '0');
  auto files = co_await sitemaps(c);
  if (!files) co_return Fail(files.error());
  // Zero is refused before the subtraction below, and a single list has no files, so every number
  // is too large for it.
  if (number == 0 || number > (*files)->files.size()) co_return Fail(NotFound());
  c.Type(kXml);
  c.SendShared((*files)->files[number - 1]);
  co_return Result<void>();
}

SitemapHandlers NewSitemapHandlers(CacheService& cacheService,
                                   const ArticleRepository& articleRepository,
                                   const TagRepository& tagRepository, std::string baseURL,
                                   SitemapLimits limits) {
  // Both handlers hold the same page, and so share its flights: requests for the index and for a
  // file that miss together wait for one build. The cache and the repositories are held by
  // reference and must outlive the handlers.
  auto page = std::make_shared<const sitemapPage>(cacheService, articleRepository, tagRepository,
                                                  std::move(baseURL), limits);
  return {[page](http::Ctx& c) { return page->handler(c); },
          [page](http::Ctx& c) { return page->file(c); }};
}

http::Handler NewSitemapHandler(CacheService& cacheService,
                                const ArticleRepository& articleRepository,
                                const TagRepository& tagRepository, std::string baseURL) {
  return NewSitemapHandlers(cacheService, articleRepository, tagRepository, std::move(baseURL))
      .index;
}

}  // namespace folionet::internal::service::handler
