#pragma once

// Page data for templates: null, bool, 64-bit integer, double, text, safe text (inserted
// without escaping), list and map with text keys. A Value is immutable and shares its text,
// list or map: copying one costs a reference count, so page data built once can be handed to
// any number of renders on any threads.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace folionet::platform::tmpl {

class Map;
class Value;
using List = std::vector<Value>;

class Value {
 public:
  enum class Kind : std::uint8_t { kNull, kBool, kInt, kDouble, kString, kSafe, kList, kMap };

  Value() noexcept : kind_(Kind::kNull), i_(0) {}
  Value(std::nullptr_t) noexcept : Value() {}
  Value(bool b) noexcept : kind_(Kind::kBool), b_(b) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value(T i)
  noexcept : kind_(Kind::kInt), i_(static_cast<std::int64_t>(i)) {}
  Value(double d) noexcept : kind_(Kind::kDouble), d_(d) {}
  Value(std::string_view s);
  Value(const std::string& s) : Value(std::string_view(s)) {}
  Value(const char* s) : Value(std::string_view(s)) {}
  Value(List list);
  Value(Map map);

  // Text that templates insert as it is, in any context: the caller vouches for it.
  [[nodiscard]] static Value Safe(std::string_view html);
  // The parts joined into one text, with a single allocation.
  [[nodiscard]] static Value Joined(std::initializer_list<std::string_view> parts);
  [[nodiscard]] static Value Joined(std::span<const std::string_view> parts);
  // This text marked safe, sharing its storage (no copy); other kinds as they are.
  [[nodiscard]] Value MarkedSafe() const;

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] bool IsNull() const { return kind_ == Kind::kNull; }
  // Text or safe text.
  [[nodiscard]] bool IsText() const { return kind_ == Kind::kString || kind_ == Kind::kSafe; }
  [[nodiscard]] bool IsNumber() const { return kind_ == Kind::kInt || kind_ == Kind::kDouble; }

  // Accessors for a value of the matching kind; others give false, 0, "" or an empty list/map.
  [[nodiscard]] bool AsBool() const { return kind_ == Kind::kBool && b_; }
  [[nodiscard]] std::int64_t AsInt() const;
  [[nodiscard]] double AsDouble() const;
  [[nodiscard]] std::string_view AsText() const;
  [[nodiscard]] const List& AsList() const;
  [[nodiscard]] const Map& AsMap() const;

  // The member `key` of a map, or nullptr (also for other kinds).
  [[nodiscard]] const Value* Find(std::string_view key) const;
  // This map with `key` set to `v` (added at the end, or replacing the old value in place).
  // Entries are shared, not deep-copied. A non-map is taken as an empty map.
  [[nodiscard]] Value With(std::string key, Value v) const;

  // Template truth: false for null, false, 0, 0.0, "" and empty lists and maps.
  [[nodiscard]] bool Truthy() const;

  // Deep equality; ints and doubles compare by number, text and safe text by their text.
  friend bool operator==(const Value& a, const Value& b);

  [[nodiscard]] static std::string_view KindName(Kind k);

 private:
  Kind kind_;
  union {
    bool b_;
    std::int64_t i_;  // also the length of a text
    double d_;
  };
  // The characters of a text (one allocation with the count), the List or the Map.
  std::shared_ptr<const void> p_;
};

// A map with text keys that keeps the order in which keys were added. Small maps are searched
// in order; from kIndexFrom entries on, a sorted index makes lookups logarithmic.
class Map {
 public:
  using Entry = std::pair<std::string, Value>;
  static constexpr std::size_t kIndexFrom = 12;

  Map() = default;
  Map(std::initializer_list<Entry> entries);
  // From any range of (key, value) pairs: std::map, std::unordered_map, a vector of pairs.
  template <class Range>
  static Map From(const Range& range) {
    Map m;
    for (const auto& [k, v] : range) m.Set(std::string(k), Value(v));
    return m;
  }

  // Adds `key`, or replaces its value in place.
  void Set(std::string key, Value v);
  [[nodiscard]] const Value* Find(std::string_view key) const;

  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] bool empty() const { return entries_.empty(); }
  [[nodiscard]] auto begin() const { return entries_.begin(); }
  [[nodiscard]] auto end() const { return entries_.end(); }
  void reserve(std::size_t n) { entries_.reserve(n); }

 private:
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> index_;  // entry positions sorted by key, once large
};

}  // namespace folionet::platform::tmpl
