/*
 * Serves a language's Atom feed, rendered once and then sent from the cache. A request asks Fill
 * for the document under the language's key; on a miss the build step reads the previews, cuts the
 * list, renders it with AtomFeed and stores the result. AtomFeed reads neither the repository nor
 * the clock: the previews and the fallback time are passed in. Element and Link append to its one
 * output string and escape the values they are given.
 */
#include "internal/service/handler/feed_page.hpp"

#include <chrono>
#include <memory>
#include <utility>

#include "internal/helper/datetime/datetime.hpp"
#include "internal/service/handler/cache_keys.hpp"
#include "internal/service/handler/cached.hpp"
#include "internal/service/handler/documents.hpp"
#include "internal/service/handler/failures.hpp"
#include "internal/service/handler/xml_text.hpp"
#include "internal/service/i18n/i18n.hpp"

namespace folionet::internal::service::handler {

namespace http = platform::http;
using platform::Fail;
using platform::Result;

namespace {

constexpr std::string_view kAtom = "application/atom+xml; charset=utf-8";

// <name>text</name>, the text escaped.
void Element(std::string& out, std::string_view name, std::string_view text) {
  out.append("<").append(name).append(">");
  AppendXml(out, text);
  out.append("</").append(name).append(">");
}

// Just the address is escaped, since an ampersand in it would break the XML; `rel` and `type` come
// from literals in this file.
void Link(std::string& out, std::string_view rel, std::string_view type, std::string_view href) {
  out.append(R"(<link rel=")").append(rel).append(R"(" type=")").append(type);
  out.append(R"(" href=")");
  AppendXml(out, href);
  out.append(R"("/>)");
}

}  // namespace

// Expects `articles` newest first and already cut to length; it neither sorts nor limits them.
std::string AtomFeed(std::string_view base, std::string_view lang,
                     std::span<const model::ArticlePreview> articles, model::TimePoint updated) {
  namespace datetime = helper::datetime;
  const std::string home = FullURL(base, lang, "/");
  std::string out = R"(<?xml version="1.0" encoding="utf-8"?>)"
                    "\n"
                    R"(<feed xmlns="http://www.w3.org/2005/Atom" xml:lang=")";
  AppendXml(out, lang);
  out.append("\">\n");
  Element(out, "id", home);
  Element(out, "title", i18n::T(lang, "head_title"));
  Link(out, "self", "application/atom+xml", FullURL(base, lang, "/feed.xml"));
  Link(out, "alternate", "text/html", home);
  // The first article's time dates the whole feed, which is why the order matters. `updated` is
  // used when there are no articles.
  Element(out, "updated",
          datetime::FormatRFC3339(articles.empty() ? updated : articles.front().PublishTime));
  out.append("<author>");
  Element(out, "name", i18n::T(lang, "footer_author"));
  out.append("</author>\n");
  for (const model::ArticlePreview& a : articles) {
    // The address is also the entry's id, so an article whose address changes appears as a new
    // entry.
    const std::string url = FullURL(base, lang, ArticlePath(a.URL));
    const std::string published = datetime::FormatRFC3339(a.PublishTime);
    out.append("<entry>");
    Element(out, "id", url);
    Element(out, "title", a.Title);
    Link(out, "alternate", "text/html", url);
    Element(out, "published", published);
    // Atom requires this element in each entry; the publishing time fills both.
    Element(out, "updated", published);
    if (a.PreviewText && !a.PreviewText->empty()) Element(out, "summary", *a.PreviewText);
    out.append("</entry>\n");
  }
  out.append("</feed>\n");
  return out;
}

boost::asio::awaitable<Result<void>> feedPage::handler(http::Ctx& c) const {
  const i18n::Language lang = i18n::LanguageFromContext(c);
  // Run by one of the requests that miss at once; it logs what fails.
  auto build = [&](const Filling<Document>& filling)
      -> boost::asio::awaitable<Result<std::shared_ptr<const Document>>> {
    auto previews = co_await articleRepository.GetAllPreview(c.Context(), i18n::LanguageID(lang));
    // Returning before Store keeps a failure out of the cache, so a later request reads again.
    if (!previews) {
      LogFailure(c.Context(), previews.error(), "feed: can't get articles");
      co_return Fail(previews.error());
    }
    // Newest first: the first ones are the feed.
    previews->resize(std::min(previews->size(), kFeedEntries));
    // The cut above takes the smaller size because resize could also lengthen the list: 3 previews
    // resized to 20 would gain 17 blank entries. The clock's time is floored to the model's
    // precision and shows up in an empty feed alone.
    auto doc =
        std::make_shared<const Document>(Document{std::make_shared<const std::string>(AtomFeed(
            baseURL, lang, *previews,
            std::chrono::floor<model::TimePoint::duration>(std::chrono::system_clock::now())))});
    filling.Store(doc);
    co_return doc;
  };
  auto doc = co_await Fill<Document>(cacheService, flights, FeedKey(lang), std::move(build));
  if (!doc) {
    // A failed read was already logged inside `build`; this logs a request that gave up waiting
    // for another's build, so no failure is logged twice.
    LogWaitFailure(c.Context(), doc.error(), "feed");
    co_return Fail(doc.error());
  }
  SendDocument(c, kAtom, **doc);
  co_return Result<void>();
}

http::Handler NewFeedHandler(CacheService& cacheService, const ArticleRepository& articleRepository,
                             std::string baseURL) {
  // Copies of the returned handler share this one page and keep it alive.
  auto page = std::make_shared<const feedPage>(cacheService, articleRepository, std::move(baseURL));
  return [page](http::Ctx& c) { return page->handler(c); };
}

}  // namespace folionet::internal::service::handler
