// Renders a blog article page as a site would: a layout with head, navigation and footer, the
// article with its tags, a sidebar of the 3 newest articles and one of 15 tags, a 20 KB article
// text marked safe, and every title and link through functions. One thread, so the figures
// are per core.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <unordered_map>

#include "platform/template/engine.hpp"

namespace {

using folionet::platform::Result;
using namespace folionet::platform::tmpl;

// Both templates take their data from PageData and call the functions that MakeEngine registers,
// so a key or function renamed in one place must change in the others. The article is rendered
// with the layout named beside it, and embed() marks where it lands. The two page benchmarks build
// the engine and data before the timed loop, which leaves only rendering and the output string to
// measure; the last benchmark times MakeEngine itself.
constexpr std::string_view kLayout = R"(<!DOCTYPE html>
<html lang="{{ lang }}">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>{{ headTitle }}</title>
  <meta name="description" content="{{ description }}">
  <meta name="keywords" content="{{ keywords }}">
  <link rel="stylesheet" href="/css/main.css?v={{ version() }}">
</head>
<body>
  <header class="site-header">
    <a class="brand" href="{{ link(lang, "/") }}">{{ trans(lang, "blog_name") }}</a>
    <nav aria-label="{{ trans(lang, "menu") }}">
      <a href="{{ link(lang, "/") }}">{{ trans(lang, "main_page") }}</a>
      <a href="{{ link("ru", path) }}" hreflang="ru">RU</a>
      <a href="{{ link("en", path) }}" hreflang="en">EN</a>
    </nav>
  </header>
  <main class="container">
    {{- embed() -}}
  </main>
  <footer class="site-footer">
    <p>&copy; 2024 {{ trans(lang, "blog_name") }}</p>
  </footer>
</body>
</html>
)";

// Only article.Text goes through noescape, because it holds markup; titles and links are printed
// as plain values. Every name read here, such as recentArticles or t.URL, has to match a key set
// in PageData or TagList.
constexpr std::string_view kArticle = R"(<div class="layout">
  <article class="article">
    <h1>{{ pageTitle }}</h1>
    <p class="meta"><time>{{ article.PublishTime }}</time></p>
    {% if article.ImageURL %}<img class="cover" src="{{ article.ImageURL }}" alt="{{ article.Title }}">{% endif %}
    <ul class="tags">
      {%- for t in article.Tags %}
      <li><a href="{{ link(lang, concat("/tag/", t.URL)) }}">{{ t.Title }}</a></li>
      {%- endfor %}
    </ul>
    <div class="text">{{ noescape(article.Text) }}</div>
  </article>
  <aside class="sidebar">
    <section>
      <h2>{{ trans(lang, "recent_articles") }}</h2>
      <div class="grid">
      {%- for a in recentArticles %}
        <a class="card" href="{{ link(lang, concat("/article/", a.URL)) }}">
          <span class="title">{{ a.Title }}</span>
          <time>{{ a.PublishTime }}</time>
        </a>
        {%- if gridsep(loop.index0, loop.length) %}<hr>{% endif %}
      {%- endfor %}
      </div>
    </section>
    <section>
      <h2>{{ trans(lang, "tags") }}</h2>
      <ul class="tag-cloud">
      {%- for t in tags %}
        <li><a href="{{ link(lang, concat("/tag/", t.URL)) }}">{{ t.Title }}</a></li>
      {%- endfor %}
      </ul>
    </section>
  </aside>
</div>
)";

// A translation table as a site keeps it: texts built once, looked up per call.
const std::unordered_map<std::string, Value>& Texts() {
  // Keys are the language and the text's name joined by a colon, the form trans builds before it
  // looks them up. Only "en" has entries, which suits the lang value in PageData.
  static const std::unordered_map<std::string, Value> kTexts = {
      {"en:blog_name", "Lanternfold"},           {"en:menu", "Menu"}, {"en:main_page", "Main page"},
      {"en:recent_articles", "Recent articles"}, {"en:tags", "Tags"},
  };
  return kTexts;
}

// A template that can't be added ends the process with status 1, so no benchmark goes on to time
// an incomplete engine.
Engine MakeEngine() {
  Engine e;
  e.AddFunction("noescape", [](Args a) -> Result<Value> { return a[0].MarkedSafe(); });
  e.AddFunction("concat", [](Args a) -> Result<Value> {
    // The views point into the arguments' own text, so nothing is copied until Joined. The array
    // has room for eight, and a longer call fails before anything is written past its end.
    std::array<std::string_view, 8> parts;
    if (a.size() > parts.size()) return folionet::platform::Fail("too many parts");
    for (std::size_t i = 0; i < a.size(); ++i) parts[i] = a[i].AsText();
    return Value::Joined(std::span(parts.data(), a.size()));
  });
  e.AddFunction("gridsep", [](Args a) -> Result<Value> {
    // Turns the zero-based index into a position, so a rule follows each third card except the
    // last one. With seven cards it comes after 3 and 6; with this page's three, position 3 equals
    // the length and no rule is drawn.
    const auto i = a[0].AsInt() + 1;
    return Value(i % 3 == 0 && i != a[1].AsInt());
  });
  e.AddFunction("version", [](Args) -> Result<Value> { return Value("16"); });
  e.AddFunction("trans", [](Args a) -> Result<Value> {
    std::array<char, 64> buf;
    const std::string_view lang = a[0].AsText();
    const std::string_view name = a[1].AsText();
    // The extra byte is for the colon: "en" and "blog_name" need 2 + 9 + 1 = 12 of the 64. This
    // check must stay ahead of the two memcpy calls. A key that is too long gives an empty text,
    // as an unknown one does.
    if (lang.size() + name.size() + 1 > buf.size()) return Value("");
    std::memcpy(buf.data(), lang.data(), lang.size());
    buf[lang.size()] = ':';
    std::memcpy(buf.data() + lang.size() + 1, name.data(), name.size());
    const auto it = Texts().find(std::string(buf.data(), lang.size() + 1 + name.size()));
    return it == Texts().end() ? Value("") : it->second;
  });
  e.AddFunction("link", [](Args a) -> Result<Value> {
    // The default language keeps the path; others get their prefix.
    const std::string_view lang = a[0].AsText();
    const std::string_view path = a[1].AsText();
    if (lang == "ru") return a[1];
    // For "en", "/tag/x" becomes "/en/tag/x", while "/" becomes "/en" because the path part is
    // dropped and no trailing slash is left.
    return Value::Joined({"/", lang, path == "/" ? std::string_view() : path});
  });
  if (auto r = e.Add("_layout", kLayout); !r) {
    std::cerr << r.error().Text() << "\n";
    std::exit(1);
  }
  if (auto r = e.Add("article", kArticle); !r) {
    std::cerr << r.error().Text() << "\n";
    std::exit(1);
  }
  return e;
}

std::string ArticleText() {
  std::string text;
  // The size is tested before each append, so the text ends on a whole paragraph and passes 20,480
  // bytes by less than one paragraph.
  for (int i = 0; text.size() < 20 * 1024; ++i) {
    text += "<p>Paragraph " + std::to_string(i) +
            ": the lantern swung over the fold while the <em>evening</em> came down the hill, "
            "and every window of the village answered it with a light of its own.</p>\n";
  }
  return text;
}

// Used for both lists on the page: 4 tags under the article and 15 in the sidebar. Numbering
// starts at 0 in each, so the first four are the same.
Value TagList(int n) {
  List tags;
  for (int i = 0; i < n; ++i) {
    tags.push_back(Map{{"Title", "Tag number " + std::to_string(i)},
                       {"URL", "tag-number-" + std::to_string(i)}});
  }
  return tags;
}

Value PageData() {
  List recent;
  for (int i = 0; i < 3; ++i) {
    // The ampersand puts a character that is special in HTML into every recent title.
    recent.push_back(Map{{"Title", "Recent article " + std::to_string(i) + " & more"},
                         {"URL", "recent-article-" + std::to_string(i)},
                         {"PublishTime", "5 March 2024"}});
  }
  const Value article = Map{
      {"Title", "The lantern over the fold"},
      {"URL", "the-lantern-over-the-fold"},
      {"PublishTime", "5 March 2024"},
      {"ImageURL", "/images/lantern.jpg"},
      {"Text", ArticleText()},
      {"Tags", TagList(4)},
  };
  // Cached page data plus the per-request sidebars, as the article handler builds it.
  const Value cached = Map{
      {"lang", "en"},
      {"path", "/article/the-lantern-over-the-fold"},
      {"headTitle", "The lantern over the fold - Lanternfold"},
      {"description", "A story about a lantern"},
      {"keywords", "lantern, fold, evening"},
      {"pageTitle", "The lantern over the fold"},
      {"article", article},
  };
  // The second With works on the result of the first, so the rendered value has both sidebars as
  // well as the cached keys.
  return cached.With("recentArticles", Value(std::move(recent))).With("tags", TagList(15));
}

void BM_ArticlePage(benchmark::State& state) {
  const Engine engine = MakeEngine();
  const Value data = PageData();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out;  // a fresh body per response, as the HTTP layer needs it
    // SkipWithError does not leave the loop body: the lines below still run once before the loop
    // stops.
    if (!engine.Render("article", data, out, "_layout")) state.SkipWithError("render failed");
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  // The average output per iteration, which is the size of one page since every iteration renders
  // the same data.
  state.counters["page_bytes"] =
      static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ArticlePage);

void BM_ArticlePageReusedBuffer(benchmark::State& state) {
  const Engine engine = MakeEngine();
  const Value data = PageData();
  std::string out;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Clearing normally keeps the capacity, so later iterations don't pay for growing the string;
    // the gap to BM_ArticlePage shows what a fresh one costs.
    out.clear();
    if (!engine.Render("article", data, out, "_layout")) state.SkipWithError("render failed");
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ArticlePageReusedBuffer);

// What parsing costs, for comparison: paid once at start, never per request.
void BM_ParseArticlePage(benchmark::State& state) {
  // Each iteration also registers the six functions and destroys the engine, so the figure covers
  // more than parsing alone.
  for (auto _ : state) {
    Engine e = MakeEngine();
    benchmark::DoNotOptimize(&e);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseArticlePage);

}  // namespace

BENCHMARK_MAIN();
