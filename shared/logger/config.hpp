#pragma once

// The logger's configuration, built by applying settings in order:
//   NewConfig({WithStdoutLogEnabled(true), WithStdoutLogLevel("warn")})

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/logger/level.hpp"
#include "shared/logger/smtp_client.hpp"

namespace folionet::shared::logger {

struct Config {
  bool stdoutLogEnabled = false;
  Level stdoutLogLevel = Level::kInfo;

  bool fileLogEnabled = false;
  Level fileLogLevel = Level::kInfo;
  std::string filepath;

  bool emailLogEnabled = false;
  Level emailLogLevel = Level::kInfo;
  std::shared_ptr<const SMTPClient> smtpClient;  // may be absent
  std::string emailRecipient;
  std::string emailSubject;
};

// A setting: changes one field of a Config.
using ConfigOption = std::function<void(Config&)>;

class ConfigOptions {
 public:
  ConfigOptions() = default;
  ConfigOptions(std::initializer_list<ConfigOption> options) : options(options) {}

  // Appends one setting; it is applied after those already listed.
  void Add(ConfigOption option) { options.push_back(std::move(option)); }

  [[nodiscard]] auto begin() const { return options.begin(); }
  [[nodiscard]] auto end() const { return options.end(); }

 private:
  std::vector<ConfigOption> options;
};

// The level settings read their text with ParseLevel; an unreadable text leaves the field as
// it was (INFO unless an earlier setting changed it). Not an error.
[[nodiscard]] ConfigOption WithStdoutLogEnabled(bool enabled);
[[nodiscard]] ConfigOption WithStdoutLogLevel(std::string_view level);
[[nodiscard]] ConfigOption WithFileLogEnabled(bool enabled);
[[nodiscard]] ConfigOption WithFileLogLevel(std::string_view level);
[[nodiscard]] ConfigOption WithFilepath(std::string_view path);
[[nodiscard]] ConfigOption WithEmailLogEnabled(bool enabled);
[[nodiscard]] ConfigOption WithEmailLogLevel(std::string_view level);
[[nodiscard]] ConfigOption WithEmailSubject(std::string_view subject);
[[nodiscard]] ConfigOption WithEmailRecipient(std::string_view recipient);
[[nodiscard]] ConfigOption WithSMTPClient(std::shared_ptr<const SMTPClient> client);

// An empty Config with `options` applied in order.
[[nodiscard]] Config NewConfig(const ConfigOptions& options);

}  // namespace folionet::shared::logger
