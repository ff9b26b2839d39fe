/*
 * Makes closures that each hold a value for one Config field, and runs a list of them over a
 * default Config. Text arrives as a view but is captured as an owned string or a parsed level, so
 * a setting can outlive the caller's buffer. Since settings run in list order, the last one to
 * write a field decides its value.
 */
#include "shared/logger/config.hpp"

#include <optional>
#include <utility>

namespace folionet::shared::logger {
namespace {

// Parsed once, when the setting is made, so applying it cannot fail.
ConfigOption LevelSetting(Level Config::*field, std::string_view text) {
  const std::optional<Level> level = ParseLevel(text);
  return [field, level](Config& c) {
    if (level) c.*field = *level;
  };
}

}  // namespace

ConfigOption WithStdoutLogEnabled(bool enabled) {
  return [enabled](Config& c) { c.stdoutLogEnabled = enabled; };
}

ConfigOption WithStdoutLogLevel(std::string_view level) {
  return LevelSetting(&Config::stdoutLogLevel, level);
}

ConfigOption WithFileLogEnabled(bool enabled) {
  return [enabled](Config& c) { c.fileLogEnabled = enabled; };
}

ConfigOption WithFileLogLevel(std::string_view level) {
  return LevelSetting(&Config::fileLogLevel, level);
}

ConfigOption WithFilepath(std::string_view path) {
  return [path = std::string(path)](Config& c) { c.filepath = path; };
}

ConfigOption WithEmailLogEnabled(bool enabled) {
  return [enabled](Config& c) { c.emailLogEnabled = enabled; };
}

ConfigOption WithEmailLogLevel(std::string_view level) {
  return LevelSetting(&Config::emailLogLevel, level);
}

ConfigOption WithEmailSubject(std::string_view subject) {
  return [subject = std::string(subject)](Config& c) { c.emailSubject = subject; };
}

ConfigOption WithEmailRecipient(std::string_view recipient) {
  return [recipient = std::string(recipient)](Config& c) { c.emailRecipient = recipient; };
}

ConfigOption WithSMTPClient(std::shared_ptr<const SMTPClient> client) {
  // Copied, not moved out, when applied: one setting can be applied to several Configs, which then
  // share the same client.
  return [client = std::move(client)](Config& c) { c.smtpClient = client; };
}

Config NewConfig(const ConfigOptions& options) {
  Config config;
  for (const ConfigOption& option : options) {
    // Calling an empty std::function would throw std::bad_function_call, so such an entry is
    // skipped.
    if (option) option(config);
  }
  return config;
}

}  // namespace folionet::shared::logger
