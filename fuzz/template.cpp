// Template sources, parsed and then rendered with hostile values: markup, quotes, script and
// URL text, control bytes and broken UTF-8, in texts, lists and maps. Parts: source, value.

#include <cstdint>
#include <string>

#include "fuzz/parts.hpp"
#include "platform/template/engine.hpp"

namespace tmpl = folionet::platform::tmpl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto p = folionet::fuzz::Parts(data, size, 2);
  tmpl::Engine engine;
  engine.AddFunction(
      "noescape",
      [](tmpl::Args a) -> folionet::platform::Result<tmpl::Value> {
        if (a.empty()) return tmpl::Value();
        return a[0].MarkedSafe();
      },
      tmpl::Purity::kPure);
  if (!engine.Add("_layout", "<html><body>{{ embed() }}</body></html>")) __builtin_trap();
  if (!engine.Add("page", p[0])) return 0;

  const tmpl::Value hostile(p[1]);
  const tmpl::Value values = tmpl::Map{
      {"s", hostile},
      {"n", static_cast<std::int64_t>(p[1].size()) - 3},
      {"d", 0.5},
      {"b", !p[1].empty()},
      {"none", nullptr},
      {"l", tmpl::List{hostile, "<script>alert(1)</script>", "\"'`", "javascript:x", 7}},
      {"m", tmpl::Map{{"a", hostile}, {"href", "javascript:alert(1)"}, {"<k>", "</style>"}}},
  };
  std::string out;
  (void)engine.Render("page", values, out);
  (void)engine.Render("page", values, out, "_layout");
  return 0;
}
