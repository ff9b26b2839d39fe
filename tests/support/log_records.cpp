/*
 * Turns JSON log lines, from memory or from a file, into objects and picks out their levels and
 * messages for tests to compare. Both readers pass their lines through the same filter, so they
 * agree on what counts as a record.
 */
#include "tests/support/log_records.hpp"

#include <fstream>
#include <sstream>

namespace folionet::tests::support {

namespace {

void AddLine(std::vector<nlohmann::json>& out, const std::string& line) {
  // With exceptions turned off, a broken line parses to a discarded value, which is no object; a
  // bare number or an array fails the same check.
  auto record = nlohmann::json::parse(line, nullptr, false);
  if (record.is_object()) out.push_back(std::move(record));
}

}  // namespace

std::vector<nlohmann::json> LogRecords(std::string_view text) {
  std::vector<nlohmann::json> out;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) AddLine(out, line);
  return out;
}

std::vector<nlohmann::json> LogFileRecords(const std::filesystem::path& path) {
  std::vector<nlohmann::json> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) AddLine(out, line);
  return out;
}

std::vector<std::string> Messages(const std::vector<nlohmann::json>& records,
                                  std::string_view level) {
  std::vector<std::string> out;
  for (const auto& r : records) {
    // A record without the key reads as an empty string, but a value that is not a string makes
    // value() throw.
    if (r.value("level", "") == level) out.push_back(r.value("msg", ""));
  }
  return out;
}

std::vector<std::string> LevelsAndMessages(const std::vector<nlohmann::json>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.value("level", "") + " " + r.value("msg", ""));
  return out;
}

bool HasMessage(std::string_view text, std::string_view msg) {
  for (const auto& r : LogRecords(text)) {
    if (r.value("msg", "") == msg) return true;
  }
  return false;
}

}  // namespace folionet::tests::support
