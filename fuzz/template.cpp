// Template sources, parsed and then rendered with hostile values: markup, quotes, script and
// URL text, control bytes and broken UTF-8, in texts, lists and maps. Parts: source, value,
// and the source of "part", which the page may include (also through "frame", which includes
// it in turn).
//
// A template can ask for output exponential in its own length: each nested `for` multiplies
// its body by the length of what it loops over, and "{% set b = a ~ a %}" doubles a text. The
// site's templates are written by its owner, so that is theirs to avoid, not a fault to find
// here; two bounds keep such sources from stopping the run: at most kMaxLoops `for` tags per
// source, and at most kRenderBytes allocated during one render (past it the allocation throws
// and the input is set aside). The `for` tags of the page and of its part count together.

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "fuzz/parts.hpp"
#include "platform/template/engine.hpp"

namespace tmpl = folionet::platform::tmpl;

namespace {

constexpr int kMaxLoops = 3;
constexpr std::size_t kRenderBytes = std::size_t{64} << 20;

// What the current render may still allocate; only renders are counted.
thread_local bool counting = false;
thread_local std::size_t left = 0;

void* Allocate(std::size_t n) {
  if (counting) {
    if (n > left) throw std::bad_alloc();
    left -= n;
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

// The number of `for` tags: "{%", an optional "-", blanks, then the word.
int Loops(std::string_view s) {
  int loops = 0;
  for (std::size_t i = s.find("{%"); i != std::string_view::npos; i = s.find("{%", i)) {
    i += 2;
    if (i < s.size() && s[i] == '-') ++i;
    while (i < s.size() && std::string_view(" \t\r\n").find(s[i]) != std::string_view::npos) ++i;
    if (s.substr(i, 3) == "for") ++loops;
  }
  return loops;
}

bool Render(const tmpl::Engine& engine, const tmpl::Value& values, std::string_view layout) {
  std::string out;
  counting = true;
  left = kRenderBytes;
  bool fits = true;
  try {
    (void)engine.Render("page", values, out, layout);
  } catch (const std::bad_alloc&) {
    fits = false;
  }
  counting = false;
  return fits;
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return counting && n > left ? nullptr : std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto p = folionet::fuzz::Parts(data, size, 3);
  if (Loops(p[0]) + Loops(p[2]) > kMaxLoops) return -1;
  tmpl::Engine engine;
  engine.AddFunction(
      "noescape",
      [](tmpl::Args a) -> folionet::platform::Result<tmpl::Value> {
        if (a.empty()) return tmpl::Value();
        return a[0].MarkedSafe();
      },
      tmpl::Purity::kPure);
  if (!engine.Add("_layout", "<html><body>{{ embed() }}</body></html>")) __builtin_trap();
  if (!p[2].empty() && engine.Add("part", p[2])) {
    (void)engine.Add("frame", "<div>{% include \"part\" with s = l[0], n = -n %}</div>");
  }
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
  if (!Render(engine, values, {})) return -1;
  (void)Render(engine, values, "_layout");
  return 0;
}
