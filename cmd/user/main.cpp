// folionet-user: makes the administrator's account, or sets its password, in the server's
// database. It reads the same settings as the server (".env" in the working directory, then
// the environment) and the password from standard input: twice without echo on a terminal,
// one line from a pipe.
//
//   folionet-user add NAME
//   folionet-user passwd NAME

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "internal/repository/user_repository.hpp"
#include "internal/service/auth/bcrypt.hpp"
#include "internal/service/config/config.hpp"
#include "internal/service_provider/adapters.hpp"
#include "internal/service_provider/service_provider.hpp"
#include "platform/base/context.hpp"
#include "platform/base/error.hpp"
#include "shared/db/db.hpp"
#include "shared/db/run_blocking.hpp"
#include "shared/db/value.hpp"

namespace {

using folionet::platform::Fail;
using folionet::platform::Result;
using folionet::platform::Wrap;

constexpr const char* kUsage =
    "usage: folionet-user add NAME     make the account NAME\n"
    "       folionet-user passwd NAME  set a new password for NAME\n"
    "The password is read from standard input.\n";

// One line of standard input without its line end; nullopt at the end of input.
std::optional<std::string> ReadLine() {
  std::string line;
  if (!std::getline(std::cin, line) && line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// A line typed on the terminal with echo off, after `prompt` on standard error. Echo goes off
// before the prompt shows, so nothing typed after it can appear.
std::optional<std::string> ReadHidden(const char* prompt) {
  termios saved{};
  const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::fputs(prompt, stderr);
  std::fflush(stderr);
  auto line = ReadLine();
  if (terminal) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return line;
}

Result<std::string> ReadPassword() {
  std::optional<std::string> password;
  if (isatty(STDIN_FILENO) != 0) {
    password = ReadHidden("Password: ");
    const auto again = ReadHidden("Repeat the password: ");
    if (password && again && *password != *again) return Fail("the passwords differ");
  } else {
    password = ReadLine();
  }
  if (!password || password->empty()) return Fail("empty password");
  return std::move(*password);
}

Result<void> Run(std::string_view command, const std::string& name) {
  namespace db = folionet::shared::db;
  namespace sp = folionet::internal::service_provider;
  auto config = folionet::internal::service::config::Init();
  if (!config) return Fail(Wrap("can't init config", config.error()));
  auto handle = db::NewDB(sp::NewDBConfig(*config));
  if (!handle) return Fail(Wrap("can't init DB service", handle.error()));
  const folionet::internal::repository::UserRepository users(
      std::make_shared<sp::RepositoryDB>(std::move(*handle)));
  const auto ctx = folionet::platform::Context::Background();

  auto existing = db::RunBlocking(users.Get(ctx, name));
  if (!existing && !db::IsNotFoundError(existing.error())) {
    return Fail(Wrap("can't get user", existing.error()));
  }
  if (command == "add" && existing) return Fail("user " + name + " already exists");
  if (command == "passwd" && !existing) return Fail("no user " + name);

  auto password = ReadPassword();
  if (!password) return Fail(password.error());
  // The server's own hashing: bcrypt, cost 10, a fresh salt.
  auto hash = folionet::internal::service::auth::HashPassword(*password);
  if (!hash) return Fail(hash.error());

  if (command == "add") {
    auto id = db::RunBlocking(users.Add(ctx, name, std::move(*hash)));
    if (!id) return Fail(Wrap("can't add user", id.error()));
    std::cout << "user " << name << " added\n";
  } else {
    auto r = db::RunBlocking(users.UpdatePassword(ctx, existing->ID, std::move(*hash)));
    if (!r) return Fail(Wrap("can't update user", r.error()));
    std::cout << "password of " << name << " changed\n";
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc == 3 ? argv[1] : "";
  if (command != "add" && command != "passwd") {
    std::fputs(kUsage, stderr);
    return 1;
  }
  const std::string name = argv[2];
  if (name.empty()) {
    std::fputs("folionet-user: empty user name\n", stderr);
    return 1;
  }
  if (auto r = Run(command, name); !r) {
    std::cerr << "folionet-user: " << r.error().Text() << "\n";
    return 1;
  }
  return 0;
}
