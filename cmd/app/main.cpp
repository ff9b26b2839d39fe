// The program entry: build the services, build the HTTP application, serve until SIGTERM,
// SIGINT or SIGHUP.

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include <fmt/format.h>

#ifdef FOLIONET_MIMALLOC
#include <mimalloc.h>
#endif

#include "internal/service_provider/service_provider.hpp"
#include "internal/web/web.hpp"
#include "platform/base/context.hpp"
#include "shared/logger/logger.hpp"

namespace {

// How long queued log mail may take to go out before the process ends.
constexpr auto kMailGrace = std::chrono::seconds(5);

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
  // Mail the logger has queued (the records of what went wrong) is sent before the end.
  (void)folionet::shared::logger::Default()->Flush(kMailGrace);
  std::exit(1);
}

// A descriptor 0, 1 or 2 that the process was started without would be taken by the first
// file or socket opened, and log lines would go into it: hold them with /dev/null first.
void OpenClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

// SIGTERM, SIGINT and SIGHUP (the terminal closed) are taken by one thread: the first stops
// the server gracefully, a second ends the process at once. They are blocked in every thread
// (set before any thread exists), and their handling reset first: a shell starts background
// jobs with SIGINT ignored, which would drop it even while blocked.
sigset_t BlockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    std::signal(sig, SIG_DFL);
    sigaddset(&set, sig);
  }
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

void WatchStopSignals(sigset_t set, folionet::platform::http::App& app) {
  std::thread([set, &app] {
    namespace logger = folionet::shared::logger;
    int sig = 0;
    if (sigwait(&set, &sig) != 0) return;
    logger::log(folionet::platform::Context::Background(), logger::Level::kInfo,
                "server shutting down", {"signal", sig});
    app.Shutdown();
    if (sigwait(&set, &sig) != 0) return;
    // The second signal ends the process as the signal itself would have.
    std::signal(sig, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(sig);
    std::_Exit(128 + sig);
  }).detach();
}

}  // namespace

int main() {
  using namespace folionet::internal;
  namespace logger = folionet::shared::logger;
#ifdef FOLIONET_MIMALLOC
  // Pages that empty go back to the system 25 ms later, not at once: a page freed and taken
  // again within that time (a request's large blocks, under load) stays in place rather than
  // being returned and faulted in again on every request, which had cost more than the rest
  // of an uncached page. Pages are not reset on the way either (a second madvise for each).
  // A longer delay would keep a crowd's pages: mimalloc returns them as the thread goes on
  // allocating, and with a delay of a second a thread left quiet by a crowd of 10,000
  // connections kept 18 MiB of it, against 2.5 MiB at 25 or 100 ms.
  mi_option_disable(mi_option_page_reset);
  mi_option_set(mi_option_decommit_delay, 25);
#endif
  OpenClosedStandardDescriptors();
  // A closed standard output (a pipe whose reader left) must not end the server.
  std::signal(SIGPIPE, SIG_IGN);
  const sigset_t stopSignals = BlockStopSignals();

  auto sp = service_provider::Init();
  if (!sp) Fatal(sp.error().Text());

  auto app = web::Init(**sp);
  if (!app) Fatal(app.error().Text());

  WatchStopSignals(stopSignals, **app);
  const auto served =
      (*app)->Listen(fmt::format(":{}", (*sp)->ConfigService().AppPort()), [](std::uint16_t port) {
        // Nothing is printed at the usual levels when the server starts listening.
        logger::log(folionet::platform::Context::Background(), logger::Level::kDebug,
                    "server listening", {"port", port});
      });
  if (!served) Fatal(served.error().Text());
  logger::log(folionet::platform::Context::Background(), logger::Level::kInfo, "server stopped",
              {});
  // Nothing is torn down on the way out: the signal thread and the metrics sampler still
  // refer to the application, and the log sinks write each line as it comes, except mail,
  // which gets a few seconds to send what it holds.
  (void)logger::Default()->Flush(kMailGrace);
  std::fflush(nullptr);
  std::_Exit(0);
}
