/*
 * Carries one mail through an SMTP server over a connection made for it alone. SendMail issues the
 * commands in order and chooses the next one from reply codes and EHLO extensions; Conn moves the
 * bytes and parses replies; authenticate passes challenges and responses between the server and
 * the Authenticator. The steps share Conn's state: the deadline fixed at its construction, the
 * input read beyond the current line, and the TLS stream that takes over the socket after
 * STARTTLS. Failures travel back as Result values, and a rejecting reply also carries its code as
 * a ReplyError.
 */
#include "shared/smtp/dialogue.hpp"

#include <fmt/format.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <future>
#include <map>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/base/base64.hpp"

namespace folionet::shared::smtp {

using platform::DecodeBase64;
using platform::EncodeBase64;
using platform::Error;
using platform::Fail;

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// Longest reply line we buffer; a server sending more without a line end is broken.
constexpr std::size_t kMaxLine = 64 * 1024;

// Picks the largest of s, ms and ns that divides the duration evenly, so nothing is rounded: 10s
// gives "10s", 1500ms gives "1500ms".
std::string durationText(std::chrono::nanoseconds d) {
  using namespace std::chrono;
  if (d % seconds(1) == nanoseconds::zero()) return fmt::format("{}s", d / seconds(1));
  if (d % milliseconds(1) == nanoseconds::zero()) {
    return fmt::format("{}ms", d / milliseconds(1));
  }
  return fmt::format("{}ns", d.count());
}

std::string hostPort(const std::string& host, std::uint16_t port) {
  // A colon in the host means an IPv6 literal, which needs brackets to keep the port apart: "::1"
  // and 25 give "[::1]:25".
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

struct Reply {
  int code = 0;
  std::vector<std::string> lines;  // text after the code and separator

  [[nodiscard]] std::string Text() const {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) text += '\n';
      text += lines[i];
    }
    return text;
  }
};

// The code and text are stored twice: as readable text, and as a ReplyError detail so that callers
// can test the code without parsing the message.
Error replyError(const Reply& reply) {
  std::string text = reply.Text();
  return Error::WithDetail(fmt::format("{:03d} {}", reply.code, text),
                           ReplyError(reply.code, text));
}

// Succeeds for a reply whose code lies in [lo, hi]; any other reply becomes its error.
Result<void> expect(const Result<Reply>& reply, int lo, int hi) {
  // A failed read has no reply to judge, so its own error is passed on unchanged.
  if (!reply) return Fail(reply.error());
  if (reply->code < lo || reply->code > hi) return Fail(replyError(*reply));
  return {};
}
Result<void> expect(const Result<Reply>& reply, int code) { return expect(reply, code, code); }

// EHLO keywords in upper case, mapped to their parameters.
using Extensions = std::map<std::string, std::string>;

Extensions parseExtensions(const Reply& reply) {
  Extensions ext;
  // The first line is the server's greeting, not an extension.
  for (std::size_t i = 1; i < reply.lines.size(); ++i) {
    const std::string& line = reply.lines[i];
    const auto space = line.find(' ');
    // Without a space, `space` is npos and substr takes the whole line as the keyword. "AUTH LOGIN
    // PLAIN" becomes the key "AUTH" with the value "LOGIN PLAIN"; a keyword listed twice keeps its
    // last parameters.
    std::string keyword = line.substr(0, space);
    for (char& c : keyword) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    ext[std::move(keyword)] = space == std::string::npos ? "" : line.substr(space + 1);
  }
  return ext;
}

std::vector<std::string> splitWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // The clamp to the size matters at the last word: npos + 1 would wrap to 0 and the loop would
    // start over. Empty stretches between double spaces are skipped by the check below.
    const auto end = std::min(text.find(' ', pos), text.size());
    if (end > pos) words.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return words;
}

// getaddrinfo cannot be interrupted, so it runs on a thread of its own that is left to
// finish by itself when the deadline passes first.
Result<tcp::resolver::results_type> resolve(const std::string& host, std::uint16_t port,
                                            Clock::time_point deadline,
                                            std::chrono::nanoseconds timeout) {
  using Outcome = std::pair<error_code, tcp::resolver::results_type>;
  // The promise is shared with the detached thread, which may still be resolving after this
  // function has timed out and returned; for the same reason host and port are captured by value.
  // A future obtained from a promise does not block when destroyed, unlike one from std::async.
  auto promise = std::make_shared<std::promise<Outcome>>();
  std::future<Outcome> future = promise->get_future();
  try {
    std::thread([promise, host, port] {
      asio::io_context io;
      tcp::resolver resolver(io);
      error_code ec;
      auto results = resolver.resolve(host, std::to_string(port), ec);
      promise->set_value({ec, std::move(results)});
    }).detach();
  } catch (const std::system_error& e) {
    return Fail(fmt::format("smtp: resolve {}: {}", host, e.what()));
  }
  if (future.wait_until(deadline) != std::future_status::ready) {
    return Fail(fmt::format("smtp: resolve {}: timed out after {}", host, durationText(timeout)));
  }
  auto [ec, results] = future.get();
  if (ec) return Fail(fmt::format("smtp: resolve {}: {}", host, ec.message()));
  return std::move(results);
}

// One connection, plain or upgraded to TLS, for one dialogue. Every operation runs the
// private io_context until it completes or the dialogue's deadline passes; on the deadline
// the socket is closed, which aborts the operation, and the connection is unusable from
// then on.
class Conn {
 public:
  // The clock starts here, so a Conn is built right before use and serves one dialogue; later
  // steps get only the time that earlier ones left.
  explicit Conn(std::chrono::nanoseconds timeout)
      : timeout(timeout), deadline(Clock::now() + timeout) {}

  Result<void> Connect(const std::string& host, std::uint16_t port) {
    auto endpoints = resolve(host, port, deadline, timeout);
    if (!endpoints) return Fail(endpoints.error());
    // Tries the resolved endpoints in turn under the one deadline. The inner lambda adapts Asio's
    // connect signature to the (error, byte count) handler that run supplies.
    auto done = run("connect " + hostPort(host, port), [&](auto handler) {
      asio::async_connect(
          socket, *endpoints,
          [handler](const error_code& ec, const tcp::endpoint&) mutable { handler(ec, 0); });
    });
    if (!done) return Fail(done.error());
    error_code ec;
    const auto peer = socket.remote_endpoint(ec);
    // Judged by the address actually connected to, not by the host name, because authenticators
    // may allow credentials in clear on the strength of this flag.
    loopbackPeer = !ec && peer.address().is_loopback();
    return {};
  }

  // One reply, all lines of a multi-line one included.
  Result<Reply> ReadReply() {
    Reply reply;
    for (;;) {
      auto line = readLine();
      if (!line) return Fail(line.error());
      const std::string& l = *line;
      // The length test comes first so that the three index accesses stay in range; the casts are
      // needed because isdigit is undefined for negative char values.
      const bool digits = l.size() >= 3 && std::isdigit(static_cast<unsigned char>(l[0])) &&
                          std::isdigit(static_cast<unsigned char>(l[1])) &&
                          std::isdigit(static_cast<unsigned char>(l[2]));
      if (!digits || (l.size() > 3 && l[3] != ' ' && l[3] != '-')) {
        return Fail(fmt::format("smtp: malformed reply line \"{}\"", l));
      }
      const int code = (l[0] - '0') * 100 + (l[1] - '0') * 10 + (l[2] - '0');
      if (!reply.lines.empty() && code != reply.code) {
        return Fail(fmt::format("smtp: reply code changed within a reply: \"{}\"", l));
      }
      reply.code = code;
      reply.lines.push_back(l.size() > 4 ? l.substr(4) : "");
      // A space after the code, or nothing at all, marks the last line, while "-" announces
      // another. So "250-a" followed by "250 b" yields code 250 with the lines "a" and "b".
      if (l.size() == 3 || l[3] == ' ') return reply;
    }
  }

  // `data` is not copied; it only has to live until this call returns, because run waits for the
  // operation to end.
  Result<void> Write(std::string_view data) {
    auto done = run("write", [&](auto handler) {
      if (tls) {
        asio::async_write(*tls, asio::buffer(data), handler);
      } else {
        asio::async_write(socket, asio::buffer(data), handler);
      }
    });
    if (!done) return Fail(done.error());
    return {};
  }

  Result<Reply> Cmd(std::string_view line) {
    if (auto w = Write(std::string(line) + "\r\n"); !w) return Fail(w.error());
    return ReadReply();
  }

  // Upgrades after the server's 220 to STARTTLS: system default roots (SSL_CERT_FILE and
  // SSL_CERT_DIR are honoured), `host` checked against the certificate and sent as SNI.
  Result<void> StartTLS(const std::string& host) {
    error_code ec;
    // The verification settings go on the context before the stream is built, since an SSL object
    // takes over its context's settings when it is created. The first failing step leaves `ec` set
    // and the later ones are skipped.
    tlsContext.emplace(asio::ssl::context::tls_client);
    tlsContext->set_default_verify_paths(ec);
    if (!ec) tlsContext->set_verify_mode(asio::ssl::verify_peer, ec);
    if (!ec) tlsContext->set_verify_callback(asio::ssl::host_name_verification(host), ec);
    if (ec) return Fail(fmt::format("smtp: TLS setup: {}", ec.message()));

    // From here on `socket` is moved-from, and reads, writes and closing must go through `tls`,
    // which is why they test it first.
    tls.emplace(std::move(socket), *tlsContext);
    // Anything the server sent after its 220 arrived unprotected; it must not be read as
    // if it came through TLS.
    input.clear();
    error_code notAddress;
    (void)asio::ip::make_address(host, notAddress);
    // SNI carries host names only, never address literals.
    if (notAddress && SSL_set_tlsext_host_name(tls->native_handle(), host.c_str()) != 1) {
      return Fail("smtp: TLS setup: can't set server name");
    }
    auto done = run("TLS handshake", [&](auto handler) {
      tls->async_handshake(asio::ssl::stream_base::client,
                           [handler](const error_code& e) mutable { handler(e, 0); });
    });
    if (!done) return Fail(done.error());
    return {};
  }

  // Turns true when the stream is created, before the handshake; SendMail asks only after StartTLS
  // has succeeded.
  [[nodiscard]] bool Encrypted() const { return tls.has_value(); }
  [[nodiscard]] bool LoopbackPeer() const { return loopbackPeer; }

  void Close() {
    error_code ignored;
    lowest().close(ignored);
  }

 private:
  tcp::socket& lowest() { return tls ? tls->next_layer() : socket; }

  // Runs one asynchronous operation to its end as if it were blocking. `initiate` starts it with a
  // handler that stores the outcome in local variables, so this function must not return while
  // that handler is still pending. Only one operation may be in flight at a time.
  template <class Initiate>
  Result<std::size_t> run(std::string_view what, Initiate initiate) {
    std::optional<error_code> result;
    std::size_t bytes = 0;
    initiate([&result, &bytes](const error_code& ec, std::size_t n) {
      result = ec;
      bytes = n;
    });
    // An io_context that ran out of work stays stopped, and the next run would return at once
    // without this.
    io.restart();
    io.run_until(deadline);
    // No result means the deadline came first. Closing the socket makes the operation complete
    // with an error, which the second run collects.
    if (!result) {
      Close();
      io.restart();
      io.run();  // lets the aborted operation finish before its state goes away
      return Fail(fmt::format("smtp: {}: timed out after {}", what, durationText(timeout)));
    }
    // async_read_until reports not_found when its buffer is full and holds no delimiter, so the
    // generic message is replaced by one that names the limit.
    if (*result == asio::error::not_found) {
      return Fail(fmt::format("smtp: {}: line longer than {} bytes", what, kMaxLine));
    }
    if (*result) return Fail(fmt::format("smtp: {}: {}", what, result->message()));
    return bytes;
  }

  Result<std::string> readLine() {
    auto done = run("read reply", [&](auto handler) {
      if (tls) {
        asio::async_read_until(*tls, asio::dynamic_buffer(input, kMaxLine), '\n', handler);
      } else {
        asio::async_read_until(socket, asio::dynamic_buffer(input, kMaxLine), '\n', handler);
      }
    });
    if (!done) return Fail(done.error());
    // The byte count includes the "\n", but the read may have brought in more, which stays in
    // `input` for the next call. With "250-a\r\n250 b\r\n" the count is 7: "250-a\r" is taken,
    // loses its "\r", and 7 bytes are erased.
    std::string line = input.substr(0, *done - 1);
    input.erase(0, *done);
    if (line.ends_with('\r')) line.pop_back();
    return line;
  }

  std::chrono::nanoseconds timeout;
  Clock::time_point deadline;  // of the whole dialogue
  // Declared before the socket and the TLS stream so that it is destroyed after them; both depend
  // on it.
  asio::io_context io;
  tcp::socket socket{io};
  std::optional<asio::ssl::context> tlsContext;
  std::optional<asio::ssl::stream<tcp::socket>> tls;
  std::string input;
  bool loopbackPeer = false;
};

// Sends "*" and QUIT, best effort, and fails with `err`.
Result<void> cancelAuth(Conn& conn, Error err) {
  (void)conn.Cmd("*");
  (void)conn.Cmd("QUIT");
  // The replies to both commands are ignored, so the caller sees the failure that caused the
  // cancellation and not one from the cleanup.
  return Fail(std::move(err));
}

// Runs the AUTH exchange. The Authenticator is asked first, so when it refuses, no AUTH command
// and no credential is sent, only QUIT. After that each reply is handed to it in turn: a 334
// decoded from base64, a 235 as plain text. Any other code cancels the exchange.
Result<void> authenticate(Conn& conn, Authenticator& a, const ServerInfo& info) {
  auto start = a.Start(info);
  if (!start) {
    (void)conn.Cmd("QUIT");
    return Fail(start.error());
  }
  std::string command = "AUTH " + start->mechanism;
  if (start->initialResponse && !start->initialResponse->empty()) {
    command += " " + EncodeBase64(*start->initialResponse);
  }
  auto reply = conn.Cmd(command);
  for (;;) {
    // A broken connection ends the exchange without ceremony.
    if (!reply) return Fail(reply.error());
    Result<std::optional<std::string>> response = std::nullopt;
    if (reply->code == 334) {
      auto challenge = DecodeBase64(reply->Text());
      if (!challenge) {
        return cancelAuth(conn,
                          Error("smtp: server challenge is not valid base64: " + reply->Text()));
      }
      response = a.Next(*challenge, true);
    } else if (reply->code == 235) {
      response = a.Next(reply->Text(), false);
    } else {
      return cancelAuth(conn, replyError(*reply));
    }
    if (!response) return cancelAuth(conn, response.error());
    // The mechanism has nothing more to send, so the exchange counts as successful. After a 235
    // this lets the mechanism inspect the final text before success is reported.
    if (!*response) return {};
    reply = conn.Cmd(EncodeBase64(**response));
  }
}

// Addresses are placed inside command lines, where a CR or LF would end the command early and turn
// the rest into another one.
bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string::npos; }

}  // namespace

Result<void> SendMail(const Server& server, Authenticator& auth, std::string_view from,
                      std::string_view to, std::string_view msg) {
  if (hasLineBreak(from) || hasLineBreak(to)) {
    return Fail("smtp: A line must not contain CR or LF");
  }
  Conn conn(server.timeout);
  if (auto r = conn.Connect(server.host, server.port); !r) return r;
  if (auto r = expect(conn.ReadReply(), 220); !r) return r;

  // Set only after a successful EHLO; a HELO greeting has no extensions and no AUTH.
  std::optional<Extensions> ext;
  auto hello = conn.Cmd("EHLO localhost");
  if (!hello) return Fail(hello.error());
  // A reply other than 250 leads to HELO on the same connection, while a failed read or write has
  // already returned above.
  if (hello->code == 250) {
    ext = parseExtensions(*hello);
  } else if (auto r = expect(conn.Cmd("HELO localhost"), 250); !r) {
    return r;
  }

  if (ext && ext->contains("STARTTLS")) {
    if (auto r = expect(conn.Cmd("STARTTLS"), 220); !r) return r;
    if (auto r = conn.StartTLS(server.host); !r) return r;
    // What was learned before encryption is discarded and asked for again, since that reply came
    // unprotected and servers may offer AUTH only under TLS.
    auto again = conn.Cmd("EHLO localhost");
    if (auto r = expect(again, 250); !r) return r;
    ext = parseExtensions(*again);
  }

  // After a HELO greeting `ext` is empty and the mail goes on without login. With EHLO, a missing
  // AUTH is an error instead.
  if (ext) {
    const auto mechanisms = ext->find("AUTH");
    if (mechanisms == ext->end()) return Fail("smtp: server doesn't support AUTH");
    ServerInfo info{server.host, conn.Encrypted(), conn.LoopbackPeer(),
                    splitWords(mechanisms->second)};
    if (auto r = authenticate(conn, auth, info); !r) return r;
  }

  std::string mail = fmt::format("MAIL FROM:<{}>", from);
  // The parameters are added only when advertised, because a server without the extension may
  // reject them.
  if (ext && ext->contains("8BITMIME")) mail += " BODY=8BITMIME";
  if (ext && ext->contains("SMTPUTF8")) mail += " SMTPUTF8";
  if (auto r = expect(conn.Cmd(mail), 250); !r) return r;
  // 251 also accepts the recipient: the server will forward the mail.
  if (auto r = expect(conn.Cmd(fmt::format("RCPT TO:<{}>", to)), 250, 251); !r) return r;
  if (auto r = expect(conn.Cmd("DATA"), 354); !r) return r;
  // Sent without waiting for a reply, since the server answers only after the final lone dot.
  if (auto r = conn.Write(EncodeData(msg)); !r) return r;
  if (auto r = expect(conn.ReadReply(), 250); !r) return r;

  // The server has taken the message; how QUIT goes no longer changes the outcome.
  (void)conn.Cmd("QUIT");
  conn.Close();
  return {};
}

// Makes one pass that remembers just the previous character and whether a line starts. For
// example, "a\n.b" becomes "a\r\n..b\r\n.\r\n".
std::string EncodeData(std::string_view msg) {
  std::string out;
  // The 5 covers the longest ending, "\r\n.\r\n"; the sixteenth is room for inserted dots and CRs,
  // and the string grows if that is too little.
  out.reserve(msg.size() + msg.size() / 16 + 5);
  // The start of the message counts as a line start, so a leading dot is doubled and an empty
  // message yields just ".\r\n".
  bool lineStart = true;
  char prev = '\0';
  for (const char c : msg) {
    if (lineStart && c == '.') out += '.';
    if (c == '\n' && prev != '\r') out += '\r';
    out += c;
    lineStart = c == '\n';
    prev = c;
  }
  if (!lineStart) out += "\r\n";
  out += ".\r\n";
  return out;
}

}  // namespace folionet::shared::smtp
