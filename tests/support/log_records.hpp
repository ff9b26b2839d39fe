#pragma once

// The records of the JSON logs the program writes, one object a line: from what a process
// wrote to standard output or from a log file.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace folionet::tests::support {

// The records in `text`; a line that is no JSON object (a crash's own text) is passed over.
[[nodiscard]] std::vector<nlohmann::json> LogRecords(std::string_view text);
// The records in the file at `path`; none when there is no file.
[[nodiscard]] std::vector<nlohmann::json> LogFileRecords(const std::filesystem::path& path);
// The messages of the records at `level` ("ERROR"), in order.
[[nodiscard]] std::vector<std::string> Messages(const std::vector<nlohmann::json>& records,
                                                std::string_view level);
// "LEVEL msg" of every record, in order.
[[nodiscard]] std::vector<std::string> LevelsAndMessages(
    const std::vector<nlohmann::json>& records);
// Whether a record in `text` has the message `msg`.
[[nodiscard]] bool HasMessage(std::string_view text, std::string_view msg);

}  // namespace folionet::tests::support
