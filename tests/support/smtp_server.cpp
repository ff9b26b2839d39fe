#include "tests/support/smtp_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

extern char** environ;

namespace folionet::tests::support {

using platform::Fail;
using platform::Result;

namespace {

std::string fromHex(const std::string& hex) {
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

std::string makeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "folionet-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace

Result<std::unique_ptr<SMTPServer>> SMTPServer::Start(const SMTPServerOptions& options) {
  std::unique_ptr<SMTPServer> server(new SMTPServer());
  server->dir = makeTempDir();
  if (server->dir.empty()) return Fail("can't make a temporary directory");

  std::vector<std::string> args = {"/usr/bin/python3", FOLIONET_SMTP_SERVER_SCRIPT, "--messages",
                                   server->dir + "/messages.jsonl"};
  if (options.noAuth) {
    args.emplace_back("--no-auth");
  } else {
    args.insert(args.end(), {"--username", options.username, "--password", options.password});
  }
  if (options.defaultPrompts) args.emplace_back("--default-prompts");
  if (!options.tlsCert.empty()) {
    args.insert(args.end(), {"--tls-cert", options.tlsCert, "--tls-key", options.tlsKey});
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return Fail("can't make a pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  const int rc = posix_spawn(&server->pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    server->pid = -1;
    return Fail("can't start " + args[0]);
  }

  // Read stdout up to "READY <port>\n".
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[256];
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  if (!line.starts_with("READY ") || line.find('\n') == std::string::npos) {
    return Fail("smtp test server did not get ready: \"" + line + "\"");
  }
  server->port = static_cast<std::uint16_t>(std::stoi(line.substr(6)));
  return server;
}

SMTPServer::~SMTPServer() {
  stop(pid);
  std::error_code ignored;
  if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
}

Result<std::vector<ReceivedMessage>> SMTPServer::Messages() const {
  std::vector<ReceivedMessage> messages;
  std::ifstream in(dir + "/messages.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    const auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded()) return Fail("bad record in messages file: " + line);
    ReceivedMessage m;
    m.mailFrom = j.value("mail_from", "");
    m.recipients = j.value("rcpt_tos", std::vector<std::string>{});
    m.mailOptions = j.value("mail_options", std::vector<std::string>{});
    m.data = fromHex(j.value("data_hex", ""));
    messages.push_back(std::move(m));
  }
  return messages;
}

}  // namespace folionet::tests::support
