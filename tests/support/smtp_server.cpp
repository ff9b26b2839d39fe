/*
 * Runs the Python SMTP server as a child process and reads back the mail it accepted. The two
 * sides share a temporary directory: the script appends one JSON record per line to
 * messages.jsonl, and Messages() parses that file anew on each call. Start() returns only after
 * the script has announced its port.
 */
#include "tests/support/smtp_server.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

namespace folionet::tests::support {

using platform::Fail;
using platform::Result;

namespace {

std::string fromHex(const std::string& hex) {
  std::string out;
  out.reserve(hex.size() / 2);
  // Two digits make one byte: "48690d0a" becomes "Hi" with CR and LF. A last odd digit is ignored,
  // and stoi throws where no hex digit starts the pair.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

}  // namespace

Result<std::unique_ptr<SMTPServer>> SMTPServer::Start(const SMTPServerOptions& options) {
  std::unique_ptr<SMTPServer> server(new SMTPServer());
  server->dir = MakeTempDir("smtp");

  std::vector<std::string> args = {FOLIONET_SMTP_SERVER_SCRIPT, "--messages",
                                   server->dir + "/messages.jsonl"};
  if (options.noAuth) {
    args.emplace_back("--no-auth");
  } else {
    args.insert(args.end(), {"--username", options.username, "--password", options.password});
  }
  if (options.defaultPrompts) args.emplace_back("--default-prompts");
  // The certificate alone decides whether TLS is asked for; the key is passed along with it.
  if (!options.tlsCert.empty()) {
    args.insert(args.end(), {"--tls-cert", options.tlsCert, "--tls-key", options.tlsKey});
  }
  ProcessOptions run;
  run.path = "/usr/bin/python3";  // Debian's, which sees Debian's aiosmtpd
  run.args = std::move(args);
  run.inheritEnvironment = true;
  auto process = Process::Start(run);
  if (!process) return Fail(process.error());
  server->process.emplace(std::move(*process));

  // It prints "READY <port>" once it listens.
  const auto said = server->process->WaitForText(
      [](const std::string& out) { return out.find('\n') != std::string::npos; },
      std::chrono::seconds(15));
  if (!said) {
    return Fail("smtp test server did not get ready: \"" + server->process->Stdout() +
                server->process->Stderr() + "\"");
  }
  const std::string out = *said;
  if (!out.starts_with("READY ")) return Fail("smtp test server said: \"" + out + "\"");
  // Six is the length of "READY ", so for "READY 2525\n" stoi starts at the digits and stops at
  // the newline, giving 2525.
  server->port = static_cast<std::uint16_t>(std::stoi(out.substr(6)));
  return server;
}

SMTPServer::~SMTPServer() {
  // Ends the child first, so that nothing writes to the directory while it is removed.
  process.reset();
  std::error_code ignored;
  if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
}

Result<std::vector<ReceivedMessage>> SMTPServer::Messages() const {
  std::vector<ReceivedMessage> messages;
  std::ifstream in(dir + "/messages.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    const auto j = nlohmann::json::parse(line, nullptr, false);
    // Parsing is told not to throw and marks bad input as discarded; one such line fails the whole
    // call. A file that does not exist gives an empty list.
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
