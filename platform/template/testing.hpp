#pragma once

// Test helpers: an engine with a few functions of the kind a site registers.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/template/engine.hpp"

namespace folionet::platform::tmpl::testing {

inline Result<Value> NoEscape(Args a) { return a.empty() ? Value::Safe("") : a[0].MarkedSafe(); }

inline Result<Value> Concat(Args a) {
  std::string s;
  for (const Value& v : a) s.append(v.AsText());
  return Value(std::move(s));
}

// An engine with noescape, concat, upper, fail (always an error) and count (the number of
// its arguments).
inline Engine MakeEngine() {
  Engine e;
  e.AddFunction("noescape", NoEscape);
  e.AddFunction("concat", Concat);
  e.AddFunction("upper", [](Args a) -> Result<Value> {
    std::string s(a.empty() ? std::string_view() : a[0].AsText());
    for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return Value(std::move(s));
  });
  e.AddFunction("fail", [](Args) -> Result<Value> { return Fail("it failed"); });
  e.AddFunction("count",
                [](Args a) -> Result<Value> { return Value(static_cast<std::int64_t>(a.size())); });
  return e;
}

// `text` parsed as template "t" and rendered with `data`; a failure as "ERROR: text".
inline std::string Render(Engine& e, std::string_view text, const Value& data = Map{}) {
  if (auto r = e.Add("t", text); !r) return "ERROR: " + r.error().Text();
  std::string out;
  if (auto r = e.Render("t", data, out); !r) return "ERROR: " + r.error().Text();
  return out;
}

}  // namespace folionet::platform::tmpl::testing
