#include "internal/web/web.hpp"

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "internal/service/handler/admin/article_editor.hpp"
#include "internal/service/handler/admin/article_list.hpp"
#include "internal/service/handler/admin/change_password_page.hpp"
#include "internal/service/handler/admin/login_page.hpp"
#include "internal/service/handler/admin/logout_page.hpp"
#include "internal/service/handler/admin/media_pages.hpp"
#include "internal/service/handler/admin/notice.hpp"
#include "internal/service/handler/admin/ports/config_service.hpp"
#include "internal/service/handler/admin/tag_pages.hpp"
#include "internal/service/handler/article_page.hpp"
#include "internal/service/handler/feed_page.hpp"
#include "internal/service/handler/main_page.hpp"
#include "internal/service/handler/robots_txt.hpp"
#include "internal/service/handler/sitemap_page.hpp"
#include "internal/service/handler/tag_page.hpp"
#include "platform/base/context.hpp"
#include "platform/base/strings.hpp"
#include "platform/http/access_log.hpp"
#include "platform/http/middleware/basicauth.hpp"
#include "platform/http/middleware/healthcheck.hpp"
#include "platform/http/middleware/limiter.hpp"
#include "platform/http/middleware/recover.hpp"
#include "platform/http/middleware/secure_headers.hpp"
#include "platform/http/static_files.hpp"
#include "platform/http/trusted_proxies.hpp"
#include "platform/jwt/jwt.hpp"
#include "platform/sysinfo/sampler.hpp"
#include "shared/logger/logger.hpp"

namespace folionet::internal::web {

namespace http = platform::http;
namespace middleware = platform::http::middleware;
using platform::Fail;
using platform::Result;

namespace {

constexpr const char* kAppName = "folionet";
constexpr std::size_t kLoginBodyLimit = 64 * 1024;

// The settings as the admin pages read them.
class AdminConfig final : public service::handler::admin::ConfigService {
 public:
  // Keeps a reference and copies nothing, so the settings service must outlive this object. The
  // accessors read through it on each call.
  explicit AdminConfig(const service::config::Service& config) : config_(config) {}

  // service::handler::admin::ConfigService
  [[nodiscard]] const std::string& JWTCookie() const override { return config_.JWTCookie(); }
  [[nodiscard]] std::chrono::nanoseconds JWTLifeTime() const override {
    return config_.JWTLifeTime();
  }
  [[nodiscard]] bool JWTCookieSecure() const override {
    return config_.SiteURL().starts_with("https://");
  }

 private:
  const service::config::Service& config_;
};

// A handler that keeps `owned` alive as long as the route table holds it.
template <class T>
http::Handler Holding(std::shared_ptr<T> owned, http::Handler h) {
  // The body does not use `owned`; capturing it is the point, because `h` may hold a plain
  // reference into that object. Copies of the handler share the ownership, so the object goes away
  // with the last of them.
  return [owned = std::move(owned), h = std::move(h)](http::Ctx& c) { return h(c); };
}

}  // namespace

// Success has two forms: a null pointer means that logging is switched off, and a non-null one is
// an open log. Callers must test the Result for errors and not take null for a failure.
Result<std::shared_ptr<http::AccessLog>> openAccessLog(const ServiceProvider& sp) {
  const std::string& where = sp.ConfigService().AccessLog();
  if (where.empty() || platform::EqualsIgnoreCase(where, "off")) return nullptr;
  http::AccessLog::Options options;
  // Runs outside any request, hence the background context. The number is a running total, not the
  // count since the last warning.
  options.onDropped = [](std::uint64_t total) {
    shared::logger::Warnf(platform::Context::Background(),
                          "access log: write failed, {} records dropped so far", total);
  };
  auto log = http::AccessLog::Open(where, std::move(options));
  if (!log) return Fail(platform::Wrap("can't open access log", log.error()));
  return *log;
}

Result<std::unique_ptr<http::App>> Init(const ServiceProvider& sp) {
  // The templates, feeds and sitemap build every full address on it.
  if (auto base = service::config::SiteBaseURL(sp.ConfigService()); !base) {
    return Fail(base.error());
  }
  auto cfg = getConfig(sp);
  auto trusted = http::TrustedProxies::Parse(sp.ConfigService().TrustedProxies());
  if (!trusted) return Fail(platform::Wrap("TRUSTED_PROXIES", trusted.error()));
  cfg.trustedProxies = std::move(*trusted);
  auto accessLog = openAccessLog(sp);
  if (!accessLog) return Fail(accessLog.error());
  cfg.accessLog = std::move(*accessLog);
  auto app = std::make_unique<http::App>(std::move(cfg));
  initStatic(*app, sp);
  initMetrics(*app, sp);
  if (auto r = initMiddleware(*app, sp); !r) return Fail(r.error());
  initPublicHandlers(*app, sp);
  initAdminHandlers(*app, sp);
  // A mistake in the route table stops start-up rather than serving a table it cannot keep.
  if (auto r = app->Check(); !r) return Fail(r.error());
  return app;
}

// Loads the templates as a side effect through getViewsEngine. It returns plain settings and no
// Result, so a template that fails to load does not stop Init here.
http::Config getConfig(const ServiceProvider& sp) {
  http::Config cfg;
  cfg.appName = kAppName;
  cfg.disableStartupMessage = true;
  cfg.views = getViewsEngine(sp);
  cfg.errorHandler = getErrorHandler();
  // Zero means "not set": the limit that http::Config starts with is then kept, and zero is not
  // passed on as a limit.
  if (const auto n = sp.ConfigService().AppConnectionsPerAddress(); n != 0) {
    cfg.connectionsPerAddress = n;
  }
  return cfg;
}

void initStatic(http::App& app, const ServiceProvider& sp) {
  const auto& c = sp.ConfigService();
  http::StaticConfig cfg;
  cfg.maxAge = std::chrono::duration_cast<std::chrono::seconds>(c.StaticMaxAge());
  cfg.precompressed = c.StaticPrecompressed();
  app.Mount("/", http::NewStatic(c.AppStaticPath(), std::move(cfg)));
  // The media library's files are named by their content, so a browser may keep each for a
  // year and never ask again.
  if (sp.MediaFiles() != nullptr) {
    http::StaticConfig media;
    media.prefix = "/media";
    media.cacheControl = "public, max-age=31536000, immutable";
    media.etag = true;
    app.Mount("/media", http::NewStatic(c.MediaPath(), std::move(media)));
  }
}

http::middleware::MonitorConfig getMetricsConfig() {
  middleware::MonitorConfig cfg;
  cfg.title = fmt::format("{} metrics", kAppName);
  return cfg;
}

// Must get the App at its final address, since the collect callback keeps a reference to it. Init
// meets this by creating the App on the heap and handing out only the pointer.
void initMetrics(http::App& app, const ServiceProvider& sp) {
  const auto& c = sp.ConfigService();
  middleware::BasicAuthConfig auth;
  auth.user = c.BasicAuthUser();
  auth.password = c.BasicAuthPassword();
  // Sampled from now on, every 3 seconds, for the life of the process.
  auto sampler = std::make_shared<platform::sysinfo::Sampler>(std::chrono::seconds(3));
  auto cfg = getMetricsConfig();
  // Both outlive the route table: the application holds it, the program entry the provider.
  cfg.collect = [&app, &sp](platform::metrics::Exposition& e) { writeMetrics(e, app, sp); };
  // The password check stands first in the chain, so the monitor behind it answers only requests
  // that have passed it.
  app.Get("/metrics",
          {middleware::NewBasicAuth(auth), middleware::NewMonitor(std::move(cfg), sampler)});
}

middleware::CORSConfig getCORSConfig(const ServiceProvider& sp) {
  middleware::CORSConfig cfg;
  cfg.allowOrigins = sp.ConfigService().CORSAllowOrigins();
  cfg.allowMethods = sp.ConfigService().CORSAllowMethods();
  return cfg;
}

Result<void> initMiddleware(http::App& app, const ServiceProvider& sp) {
  // The one step here that can fail comes first, so a bad origin setting returns before any
  // middleware is registered.
  auto cors = middleware::NewCORS(getCORSConfig(sp));
  if (!cors) return Fail(cors.error());
  app.Use(std::move(*cors));
  app.Use(middleware::NewRecover());
  app.Use(middleware::NewHealthCheck());
  return {};
}

void initPublicHandlers(http::App& app, const ServiceProvider& sp) {
  namespace handler = service::handler;
  web::CacheService& cache = sp.CacheService();
  const web::ArticleRepository& articles = sp.ArticleRepository();
  const web::TagRepository& tags = sp.TagRepository();
  // 0: every article of a list on one page.
  const std::uint16_t pageSize = sp.ConfigService().PageSize();
  // Without a library, no page looks for its images.
  const handler::MediaRepository* media = sp.MediaFiles() ? sp.MediaRepository() : nullptr;
  const http::Handler mainPage = handler::NewMainPageHandler(cache, articles, pageSize, media);
  const http::Handler tagPage = handler::NewTagPageHandler(cache, articles, tags, pageSize, media);
  const http::Handler articlePage = handler::NewArticlePageHandler(cache, articles, tags, media);

  // GET routes answer HEAD as well.
  app.Get("/:lang<regex(^en$)>", {mainPage});
  app.Get("/", {mainPage});
  app.Get("/:lang<regex(^en$)>/tag/:tag", {tagPage});
  app.Get("/tag/:tag", {tagPage});
  app.Get("/:lang<regex(^en$)>/article/:article", {articlePage});
  app.Get("/article/:article", {articlePage});

  // Beside the pages: the feeds, the sitemap and robots.txt, all built on the site's address
  // (checked by Init).
  const std::string base = service::config::SiteBaseURL(sp.ConfigService()).value_or("");
  const http::Handler feed = handler::NewFeedHandler(cache, articles, base);
  app.Get("/:lang<regex(^en$)>/feed.xml", {feed});
  app.Get("/feed.xml", {feed});
  const auto sitemap = handler::NewSitemapHandlers(cache, articles, tags, base);
  app.Get("/sitemap.xml", {sitemap.index});
  // The files of a sitemap past the bounds of one (an index at /sitemap.xml names them).
  app.Get("/:file<regex(^sitemap-[1-9][0-9]{0,5}\\.xml$)>", {sitemap.file});
  app.Get("/robots.txt", {handler::NewRobotsHandler(base)});
}

http::middleware::LimiterConfig getLoginLimiterConfig(const ServiceProvider& sp) {
  http::middleware::LimiterConfig cfg;
  cfg.max = sp.ConfigService().LoginRateLimiterMaxRequests();
  cfg.expiration = sp.ConfigService().LoginRateLimiterExpiration();
  // What the browser says another site made (an image, a frame, a redirect from another page)
  // is not the owner signing in: counting it would let any page lock the owner out.
  cfg.counting = [](const http::Ctx& c) {
    const std::string_view site = c.Get("Sec-Fetch-Site");
    if (!platform::EqualsIgnoreCase(site, "cross-site") &&
        !platform::EqualsIgnoreCase(site, "same-site")) {
      return middleware::Counting::kCounted;
    }
    // Another site's writes are refused before this by the origin check; were one to get
    // here, it would neither count nor reach the page.
    const std::string& m = c.Method();
    return m == "GET" || m == "HEAD" || m == "OPTIONS" ? middleware::Counting::kUncounted
                                                       : middleware::Counting::kForbidden;
  };
  return cfg;
}

http::middleware::LimiterConfig getChangePasswordLimiterConfig(const ServiceProvider& sp) {
  http::middleware::LimiterConfig cfg;
  cfg.max = sp.ConfigService().LoginRateLimiterMaxRequests();
  cfg.expiration = sp.ConfigService().LoginRateLimiterExpiration();
  // Behind the guard: the signed-in user, whatever address the guesses come from.
  cfg.key = [&auth = sp.AuthService()](const http::Ctx& c) {
    auto claims = auth.GetClaims(c);
    if (!claims) return std::string();
    const auto name = claims->find("name");
    return name != claims->end() && name->is_string() ? name->get<std::string>() : std::string();
  };
  // Only a submitted form checks the old password.
  cfg.counting = [](const http::Ctx& c) {
    return c.Method() == "POST" ? middleware::Counting::kCounted : middleware::Counting::kUncounted;
  };
  return cfg;
}

void initAdminHandlers(http::App& app, const ServiceProvider& sp) {
  namespace admin = service::handler::admin;
  auto config = std::make_shared<const AdminConfig>(sp.ConfigService());
  const admin::AuthService& auth = sp.AuthService();
  const web::UserRepository& users = sp.UserRepository();
  const http::Handler loginLimiter = middleware::NewLimiter(getLoginLimiterConfig(sp));
  const http::Handler loginPage = Holding(config, admin::NewLoginPageHandler(*config, auth, users));
  web::SessionService& sessions = sp.SessionService();
  const http::Handler logoutPage = Holding(config, admin::NewLogoutPageHandler(*config, sessions));
  const http::Handler changePasswordLimiter =
      middleware::NewLimiter(getChangePasswordLimiterConfig(sp));
  const http::Handler changePasswordPage =
      Holding(config, admin::NewChangePasswordPageHandler(*config, auth, users, sessions));

  const web::TransactionManager& tm = sp.TransactionManager();
  const web::ArticleRepository& articles = sp.ArticleRepository();
  const web::TagRepository& tags = sp.TagRepository();
  const web::ArticleTagRepository& links = sp.ArticleTagRepository();
  const web::LanguageRepository& languages = sp.LanguageRepository();
  web::CacheService& cache = sp.CacheService();
  const web::ChangeLog& changes = sp.ChangeLog();
  const http::Handler articleList = admin::NewArticleListPageHandler(articles);
  const http::Handler addArticle =
      admin::NewAddArticlePageHandler(tm, articles, tags, links, languages, cache, changes);
  const http::Handler editArticle =
      admin::NewEditArticlePageHandler(tm, articles, tags, links, languages, cache, changes);
  const http::Handler deleteArticle =
      admin::NewDeleteArticlePageHandler(tm, articles, tags, links, cache, changes);
  const http::Handler tagList = admin::NewTagListPageHandler(tags);
  const http::Handler addTag = admin::NewAddTagPageHandler(tags);
  const admin::TagChangeServices tagChanges{tm, tags, languages, cache, changes};
  const http::Handler editTag = admin::NewEditTagPageHandler(tagChanges);
  const http::Handler deleteTag = admin::NewDeleteTagPageHandler(tagChanges);

  // The group's middleware runs for every path under "/admin" before any route: first the
  // headers that keep every answer out of caches, frames and other sites' Referer (the guard's
  // redirects and the error pages included), then the refusal of what another site's page
  // sent (the login page included, before its limiter counts), then the access guard (the
  // login page excepted), and after it the session check, which refuses the tokens of ended
  // sign-ins.
  const http::Handler adminHeaders = middleware::NewSecureHeaders();
  const http::Handler sameOrigin = middleware::NewSameOrigin(getSameOriginConfig(sp));
  const http::Handler guard = middleware::NewJWT(getJWTConfig(sp));
  const http::Handler sessionCheck = middleware::NewTokenCheck(getSessionCheckConfig(sp));
  // The word after a change, carried across its redirect.
  const http::Handler notice = admin::NewNoticeCookie(config->JWTCookieSecure());
  http::Group group =
      app.MakeGroup("/admin", {adminHeaders, sameOrigin, guard, sessionCheck, notice});
  group.Get("/", {articleList});
  group.All("/login", {loginLimiter, loginPage});
  // The one form open to anyone needs a few hundred bytes.
  group.LimitBody("/login", kLoginBodyLimit);
  group.All("/logout", {logoutPage});
  group.All("/user/change-password", {changePasswordLimiter, changePasswordPage});
  group.All("/article/add", {addArticle});
  group.All("/article/edit/:id<int>", {editArticle});
  group.All("/article/delete/:id<int>", {deleteArticle});
  group.Get("/tag", {tagList});
  group.All("/tag/add", {addTag});
  group.All("/tag/edit/:id<int>", {editTag});
  group.All("/tag/delete/:id<int>", {deleteTag});
  initMediaHandlers(group, sp);
}

void initMediaHandlers(http::Group& group, const ServiceProvider& sp) {
  const auto* files = sp.MediaFiles();
  const auto* rows = sp.MediaRepository();
  if (files == nullptr || rows == nullptr) return;
  const auto& c = sp.ConfigService();
  const auto media = service::handler::admin::NewMediaHandlers(
      sp.TransactionManager(), *rows, *files, c.MediaMaxBytes(), c.MediaMaxPixels());
  group.Get("/media", {media.library});
  group.Get("/media/list", {media.list});
  group.Post("/media/upload", {media.upload});
  group.Post("/media/delete/:id<int>", {media.remove});
  // Images take more than the other forms, and only the signed-in owner sends them: anyone
  // else's body keeps the general bound, since it is read before the guard runs.
  group.LimitBody(
      "/media/upload", c.MediaMaxBytes(),
      [key = c.JWTSecretKey(), cookie = c.JWTCookie()](const http::App::HeadReader& head) {
        const auto token = http::FindCookie(head("Cookie"), cookie);
        return token && !key.empty() &&
               platform::jwt::VerifyHS256(*token, key, std::chrono::system_clock::now())
                   .has_value();
      });
}

}  // namespace folionet::internal::web
