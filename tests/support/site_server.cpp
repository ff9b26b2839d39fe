/*
 * Starts the server binary against a scratch database and holds it for the length of a test. The
 * login of the database becomes environment settings, the process is spawned in a fresh working
 * directory, and Start returns once a listening port is found. StartDemoSite creates the database
 * first, because the server is given its name at the start.
 */
#include "tests/support/site_server.hpp"

#include <chrono>
#include <filesystem>

namespace folionet::tests::support {

SiteServer::~SiteServer() {
  // Members are destroyed after this body, so without the explicit kill the server would still be
  // running while its working directory is removed.
  process.Kill();
  std::error_code ignored;
  std::filesystem::remove_all(workdir, ignored);
}

platform::Result<std::unique_ptr<SiteServer>> SiteServer::Start(const ScratchDB& db,
                                                                Options options) {
  const auto& s = db.Settings();
  ProcessOptions p;
  p.path = options.binary;
  if (!options.cpus.empty()) {
    // taskset replaces itself with the server by exec, so the pid being watched is the server's
    // own and its port can be found there.
    p.path = "/usr/bin/taskset";
    p.args = {"-c", options.cpus, options.binary};
  }
  p.workdir = MakeTempDir("site");
  p.env = {{"APP_PORT", "0"},
           {"APP_STATIC_PATH", options.staticPath},
           {"APP_TEMPLATES_PATH", options.templatesPath},
           {"CACHE_DEFAULT_EXPIRATION", "1h"},
           {"DB_HOST", s.host},
           {"DB_PORT", std::to_string(s.port)},
           {"DB_USER", s.user},
           {"DB_PASSWORD", s.password},
           {"DB_NAME", db.Name()},
           {"DB_MAX_OPEN_CONNS", "4"},
           {"DB_MAX_IDLE_CONNS", "4"},
           {"LOGGER_STDOUT_ENABLED", "true"},
           {"LOGGER_STDOUT_LEVEL", "INFO"}};
  // Applied after the defaults, so a test's {"DB_MAX_OPEN_CONNS", "1"} replaces the "4".
  for (auto& [k, v] : options.env) p.env[k] = v;
  auto process = Process::Start(p);
  if (!process) return platform::Fail(process.error().Text());
  const auto port = process->WaitForListeningPort(std::chrono::seconds(30));
  if (!port) {
    // The output is copied into the message now, as the files go away with `process` on return.
    return platform::Fail("the server did not listen: " + process->Stdout() + process->Stderr());
  }
  return std::unique_ptr<SiteServer>(new SiteServer{std::move(*process), *port, p.workdir});
}

platform::Result<DemoSite> StartDemoSite(const std::string& extra,
                                         const std::map<std::string, std::string>& env) {
  auto db = DemoDB(extra);
  if (!db) return platform::Fail(db.error());
  SiteServer::Options options;
  options.env = env;
  auto server = SiteServer::Start(**db, options);
  if (!server) return platform::Fail(server.error());
  return DemoSite{std::move(*db), std::move(*server)};
}

}  // namespace folionet::tests::support
