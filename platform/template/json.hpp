#pragma once

// Conversion between template values and nlohmann::json. Object members keep the JSON's order
// (std::map order for nlohmann::json, insertion order for ordered_json); unsigned numbers above
// the int64 range become doubles. Safe text becomes a JSON string.

#include <nlohmann/json_fwd.hpp>

#include "platform/template/value.hpp"

namespace folionet::platform::tmpl {

[[nodiscard]] Value FromJson(const nlohmann::json& j);
[[nodiscard]] Value FromJson(const nlohmann::ordered_json& j);
[[nodiscard]] nlohmann::json ToJson(const Value& v);

}  // namespace folionet::platform::tmpl
