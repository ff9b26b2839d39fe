#pragma once

// An HTML template engine: templates with a Jinja-like syntax, parsed once, rendered many
// times on any number of threads, with every inserted value escaped for the place in the
// HTML where it goes (decided at load time). The syntax is described in README.md beside
// this file.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/template/value.hpp"

namespace folionet::platform::tmpl {

// The arguments of a call, in order. A view: the values belong to the render (valid during
// the call only; copy a Value to keep it).
class Args {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = const Value*;
    using reference = const Value&;
    iterator() = default;
    explicit iterator(const Value* const* at) : at_(at) {}
    reference operator*() const { return **at_; }
    pointer operator->() const { return *at_; }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++at_;
      return old;
    }
    bool operator==(const iterator&) const = default;

   private:
    const Value* const* at_ = nullptr;
  };

  Args(const Value* const* values, std::size_t size) : values_(values), size_(size) {}
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  const Value& operator[](std::size_t i) const { return *values_[i]; }
  [[nodiscard]] iterator begin() const { return iterator(values_); }
  [[nodiscard]] iterator end() const { return iterator(values_ + size_); }

 private:
  const Value* const* values_;
  std::size_t size_;
};

// A function that templates call by name. It must be safe to call from many threads at once.
// An error fails the render.
using Function = std::function<Result<Value>(Args)>;

// Whether a function's result follows from its arguments alone. One that reads anything else
// (a clock, a counter, a request) is impure: a render that called it may come out otherwise
// from the same data, so its bytes must not stand in for a later render.
enum class Purity : std::uint8_t { kPure, kImpure };

struct RegisteredFunction {
  Function fn;
  Purity purity;
};

// What a render tells about itself beside its output.
struct RenderFacts {
  bool impure = false;  // it called an impure function
};

struct Template;
struct Include;

class Engine {
 public:
  Engine();
  ~Engine();
  Engine(Engine&&) noexcept;
  Engine& operator=(Engine&&) noexcept;

  // Makes `fn` callable as name(...) in templates loaded after this call; a second function of
  // the same name replaces the first. "embed" is the engine's own. A function is taken as
  // impure unless it is registered as pure.
  void AddFunction(std::string name, Function fn, Purity purity = Purity::kImpure);

  // Parses every file below `dir` whose name ends with `ending`, in the order of their paths,
  // each named by its path relative to `dir` with "/" between directories and without the
  // ending ("admin/_layout"). Stops at the first file that cannot be read or parsed and
  // returns an error naming it and the line ("dir/admin/_layout.html:12: ..."); the templates
  // parsed before it stay. A template of a name already present is replaced. Includes are
  // resolved once the files are read, whatever their order: an include that names no
  // template, makes a cycle or nests too deep is an error naming its file and line, and
  // rendering the template that holds it fails.
  [[nodiscard]] Result<void> Load(const std::filesystem::path& dir,
                                  std::string_view ending = ".html");

  // Parses `text` as the template `name`; errors name it and the line. The templates it
  // includes must be there already; on any error the engine stays as it was.
  [[nodiscard]] Result<void> Add(std::string name, std::string_view text);

  [[nodiscard]] bool Has(std::string_view name) const;
  [[nodiscard]] std::vector<std::string> Names() const;

  // Appends template `name` rendered with `data` (usually a map) to `out`; with a `layout`,
  // appends the layout instead, with the page's output where the layout calls embed(). Both
  // see the same data. On failure (a missing template, a function's error, a value that
  // cannot be used where it is) returns the error and leaves `out` as it was. With `facts`,
  // says there whether the render called an impure function.
  // Loading and adding functions must be finished before renders start; renders may then
  // run concurrently.
  [[nodiscard]] Result<void> Render(std::string_view name, const Value& data, std::string& out,
                                    std::string_view layout = {},
                                    RenderFacts* facts = nullptr) const;

 private:
  std::deque<RegisteredFunction> functions_;  // stable addresses: templates point at them
  std::map<std::string, const RegisteredFunction*, std::less<>> functionNames_;
  std::map<std::string, std::unique_ptr<Template>, std::less<>> templates_;

  // An include left unlinked, and why ("file:line: include ...").
  struct Refusal {
    const Include* include;
    std::string text;
  };

  [[nodiscard]] Result<void> Read(const std::filesystem::path& dir, std::string_view ending);
  // Points every include at the template it names; refuses (leaves unlinked) an include of a
  // missing template or a layout, and one that makes a cycle or nests too deep.
  std::vector<Refusal> Link();
};

}  // namespace folionet::platform::tmpl
