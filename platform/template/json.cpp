/*
 * Walks a value tree recursively in either direction, choosing by the type tag of each node.
 * Containers are built child by child, and a JSON node with no counterpart among the template
 * values becomes null.
 */
#include "platform/template/json.hpp"

#include <limits>
#include <nlohmann/json.hpp>

namespace folionet::platform::tmpl {

namespace {

// A template because json and ordered_json are different types with the same value_t tags;
// iterating over items() is what carries the member order over.
template <class Json>
Value Convert(const Json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return Value();
    case nlohmann::json::value_t::boolean:
      return Value(j.template get<bool>());
    case nlohmann::json::value_t::number_integer:
      return Value(j.template get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
      const auto u = j.template get<std::uint64_t>();
      // Compared as unsigned, since a cast first would turn 9223372036854775808 negative. That
      // number becomes a double; 9223372036854775807 still fits and stays an integer.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return Value(static_cast<double>(u));
      }
      return Value(static_cast<std::int64_t>(u));
    }
    case nlohmann::json::value_t::number_float:
      return Value(j.template get<double>());
    case nlohmann::json::value_t::string:
      return Value(j.template get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
      List list;
      list.reserve(j.size());
      for (const auto& e : j) list.push_back(Convert(e));
      return Value(std::move(list));
    }
    case nlohmann::json::value_t::object: {
      Map map;
      map.reserve(j.size());
      for (const auto& [k, e] : j.items()) map.Set(k, Convert(e));
      return Value(std::move(map));
    }
    // Binary data leaves the switch and ends as null, like a discarded value.
    case nlohmann::json::value_t::binary:
      break;
  }
  return Value();
}

}  // namespace

Value FromJson(const nlohmann::json& j) { return Convert(j); }
Value FromJson(const nlohmann::ordered_json& j) { return Convert(j); }

nlohmann::json ToJson(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      return nullptr;
    case Value::Kind::kBool:
      return v.AsBool();
    case Value::Kind::kInt:
      return v.AsInt();
    case Value::Kind::kDouble:
      return v.AsDouble();
    case Value::Kind::kString:
    case Value::Kind::kSafe:
      // JSON has no place for the safe mark, so it does not survive a trip through JSON and back.
      return std::string(v.AsText());
    case Value::Kind::kList: {
      auto a = nlohmann::json::array();
      for (const auto& e : v.AsList()) a.push_back(ToJson(e));
      return a;
    }
    case Value::Kind::kMap: {
      auto o = nlohmann::json::object();
      for (const auto& [k, e] : v.AsMap()) o[k] = ToJson(e);
      return o;
    }
  }
  return nullptr;
}

}  // namespace folionet::platform::tmpl
