#pragma once

// The server binary serving the site's templates and static files over a scratch database,
// its log on standard output at INFO; the system picks the port, which Start finds among the
// process's listening sockets (so it does not depend on what is logged). Stopped when the
// object goes away.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/error.hpp"
#include "tests/support/process.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::tests::support {

struct SiteServer {
  struct Options {
    // Added to (or replacing) the environment the server starts with.
    std::map<std::string, std::string> env;
    std::string templatesPath = SourcePath("templates");
    std::string staticPath = SourcePath("static");
    // The server binary (an installed one, say) instead of the build tree's.
    std::string binary = ServerBinary();
    // Given: the server may run on these CPUs only ("taskset -c" list), so it starts one
    // serving thread per CPU listed.
    std::string cpus;
  };

  [[nodiscard]] static platform::Result<std::unique_ptr<SiteServer>> Start(const ScratchDB& db,
                                                                           Options options);
  [[nodiscard]] static platform::Result<std::unique_ptr<SiteServer>> Start(const ScratchDB& db) {
    return Start(db, Options{});
  }

  ~SiteServer();

  [[nodiscard]] std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port); }

  Process process;
  std::uint16_t port;
  std::string workdir;
};

// The demo content with `extra` (SQL, several statements at once) run over it, served with
// `env` added to the server's environment: the server goes before its database.
struct DemoSite {
  std::unique_ptr<ScratchDB> db;
  std::unique_ptr<SiteServer> server;
};
[[nodiscard]] platform::Result<DemoSite> StartDemoSite(
    const std::string& extra = {}, const std::map<std::string, std::string>& env = {});

}  // namespace folionet::tests::support
