#include "tests/support/fixtures.hpp"

#include "tests/http_client/http_client.hpp"

namespace folionet::tests::support {

std::map<std::string, std::string> SignInEnv(const std::map<std::string, std::string>& more) {
  std::map<std::string, std::string> env = {
      {"JWT_SECRET_KEY", kSigningKey}, {"JWT_COOKIE", "jwt"}, {"JWT_LIFETIME", "2h"}};
  for (const auto& [k, v] : more) env[k] = v;
  return env;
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
  if (res->status != 302) {
    return platform::Fail("sign-in: " + std::to_string(res->status) + " " + res->body);
  }
  const std::string setCookie = res->Header("set-cookie");
  if (setCookie.empty()) return platform::Fail("sign-in: no cookie");
  return setCookie.substr(0, setCookie.find(';'));
}

}  // namespace folionet::tests::support
