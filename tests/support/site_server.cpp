#include "tests/support/site_server.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>

namespace folionet::tests::support {

std::optional<std::uint16_t> ListeningPort(const std::string& out) {
  static const std::regex kListening(R"("msg":"server listening","port":(\d+))");
  std::smatch m;
  if (!std::regex_search(out, m, kListening)) return std::nullopt;
  return static_cast<std::uint16_t>(std::stoi(m[1].str()));
}

SiteServer::~SiteServer() {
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
  for (auto& [k, v] : options.env) p.env[k] = v;
  auto process = Process::Start(p);
  if (!process) return platform::Fail(process.error().Text());
  const auto out = process->WaitForText(
      [](const std::string& o) { return ListeningPort(o).has_value(); }, std::chrono::seconds(30));
  if (!out) {
    return platform::Fail("the server did not listen: " + process->Stdout() + process->Stderr());
  }
  const auto port = *ListeningPort(*out);
  return std::unique_ptr<SiteServer>(new SiteServer{std::move(*process), port, p.workdir});
}

}  // namespace folionet::tests::support
