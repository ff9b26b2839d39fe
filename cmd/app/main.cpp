// The program entry: build the services, build the HTTP application, serve.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <fmt/format.h>

#include "internal/service_provider/service_provider.hpp"
#include "internal/web/web.hpp"

namespace {

// One line on standard error, "YYYY/MM/DD HH:MM:SS <error>", then exit status 1. It does not
// go through the logger, which may not exist yet.
[[noreturn]] void Fatal(const std::string& text) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::fputs(fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}\n", tm.tm_year + 1900,
                         tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, text)
                 .c_str(),
             stderr);
  std::exit(1);
}

}  // namespace

int main() {
  using namespace folionet::internal;
  // A closed standard output (a pipe whose reader left) must not end the server.
  std::signal(SIGPIPE, SIG_IGN);

  auto sp = service_provider::Init();
  if (!sp) Fatal(sp.error().Text());

  auto app = web::Init(**sp);
  if (!app) Fatal(app.error().Text());

  const auto served = (*app)->Listen(fmt::format(":{}", (*sp)->ConfigService().AppPort()));
  if (!served) Fatal(served.error().Text());
  return 0;
}
