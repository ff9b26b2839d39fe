/*
 * Puts together what a test of the signed-in site needs: settings, a running site with the owner's
 * account, the owner's cookie and article forms. The account's SQL goes into the database before
 * the server starts, and the login form is then posted to the port that server reports. An error
 * at any of these steps is passed back in place of the site.
 */
#include "tests/support/fixtures.hpp"

#include <algorithm>

#include "tests/http_client/http_client.hpp"

namespace folionet::tests::support {

std::map<std::string, std::string> SignInEnv(const std::map<std::string, std::string>& more) {
  std::map<std::string, std::string> env = {
      {"JWT_SECRET_KEY", kSigningKey}, {"JWT_COOKIE", "jwt"}, {"JWT_LIFETIME", "2h"}};
  // Assignment lets `more` win over the defaults: {"JWT_LIFETIME", "1s"} replaces "2h" and leaves
  // the other two settings alone.
  for (const auto& [k, v] : more) env[k] = v;
  return env;
}

platform::Result<OwnerSite> StartOwnerSite(const std::string& extra,
                                           const std::map<std::string, std::string>& env) {
  auto site = StartDemoSite(kOwner + extra, SignInEnv(env));
  if (!site) return platform::Fail(site.error());
  auto cookie = SignIn(site->server->port);
  if (!cookie) return platform::Fail(cookie.error());
  OwnerSite out;
  out.db = std::move(site->db);
  out.server = std::move(site->server);
  out.cookie = std::move(*cookie);
  return out;
}

Fields ArticleForm(const std::string& url, const std::string& language, const Fields& changes) {
  Fields f = {{"title", "Title of " + url},
              {"image", "/images/lantern.svg"},
              {"url", url},
              {"text", "<p>Text of " + url + "</p>"},
              {"preview_text", "Preview"},
              {"meta_keywords", ""},
              {"meta_description", ""},
              {"is_active", "on"},
              {"publish_time", "2026-01-02"},
              {"language", language}};
  for (const auto& [k, v] : changes) {
    auto it = std::find_if(f.begin(), f.end(), [&](const auto& e) { return e.first == k; });
    // A "tag" is appended even when one is there, so two tags in `changes` give two fields. Any
    // other known name is overwritten in place, and an empty value blanks the field without
    // removing it.
    if (k != "tag" && it != f.end()) {
      it->second = v;
    } else {
      f.emplace_back(k, v);
    }
  }
  return f;
}

platform::Result<std::string> SignIn(std::uint16_t port, std::string_view name,
                                     std::string_view password) {
  HttpRequest login;
  login.method = "POST";
  login.path = "/admin/login";
  login.body = FormBody({{std::string("username"), std::string(name)},
                         {std::string("password"), std::string(password)}});
  auto res = Send(port, login);
  if (!res) return platform::Fail(res.error());
  // A redirect is the mark of success here; any other answer becomes an error that carries its
  // status and body.
  if (res->status != 302) {
    return platform::Fail("sign-in: " + std::to_string(res->status) + " " + res->body);
  }
  const std::string setCookie = res->Header("set-cookie");
  if (setCookie.empty()) return platform::Fail("sign-in: no cookie");
  // Keeps the name and value without the attributes: "jwt=abc; Path=/" gives "jwt=abc". With no
  // semicolon, find gives npos and the whole header is kept.
  return setCookie.substr(0, setCookie.find(';'));
}

}  // namespace folionet::tests::support
