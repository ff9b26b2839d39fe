// The escaping table's pages, rendered by the engine and loaded in Chromium: every hostile
// value, in every place a value can go, stays inert there; and rendered through an include,
// byte for byte the same page.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/template/engine.hpp"
#include "platform/template/escaping_cases.hpp"
#include "tests/support/browser.hpp"
#include "tests/support/process.hpp"

namespace folionet::tests {
namespace {

namespace tmpl = platform::tmpl;

// A whole document around the fixture, so that the engine reads the context from the start;
// go() is what the event-handler fixtures call.
std::string Page(std::string_view body) {
  return std::string(
             "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
             "<script>function go() {} var b = 1;</script></head><body>") +
         std::string(body) + "</body></html>";
}

TEST(BrowserEscaping, EveryHostileValueIsInertInEveryContext) {
  const std::filesystem::path dir = support::MakeTempDir("escaping-pages");
  nlohmann::json cases = nlohmann::json::array();
  int n = 0;
  for (const auto& c : tmpl::testing::kContexts) {
    tmpl::Engine engine;
    const std::string fixture = std::string(c.before) + "{{ v }}" + c.after;
    ASSERT_TRUE(engine.Add("page", Page(fixture)).has_value()) << c.name;
    ASSERT_TRUE(engine.Add("fixture", fixture).has_value()) << c.name;
    ASSERT_TRUE(engine.Add("included", Page("{% include \"fixture\" with v = w %}")).has_value());
    const auto write = [&](const std::string& value, bool benign) {
      std::string html;
      ASSERT_TRUE(engine.Render("page", tmpl::Map{{"v", value}}, html).has_value()) << c.name;
      std::string included;
      ASSERT_TRUE(engine.Render("included", tmpl::Map{{"w", value}}, included).has_value());
      EXPECT_EQ(included, html) << c.name << " with " << value;
      const std::string file = std::to_string(n++) + ".html";
      std::ofstream(dir / file) << html;
      cases.push_back({{"name", std::string(c.name) + " with " + value},
                       {"context", c.name},
                       {"file", file},
                       {"benign", benign}});
    };
    write("benign", true);
    for (const std::string_view v : tmpl::testing::kHostile) write(std::string(v), false);
  }
  std::ofstream(dir / "cases.json") << cases.dump();

  auto run = support::RunBrowserScript("inert_pages.mjs", "", {dir.string()});
  EXPECT_TRUE(run.has_value()) << run.error().Text();
  if (run.has_value()) std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace folionet::tests
