/*
 * Holds page data as tagged values: kind_ tells which union member is live, and p_ points to
 * shared characters, a List or a Map. Building a text copies the characters once and keeps their
 * length in i_; later copies of the Value share that block. The accessors check kind_ before they
 * cast p_ and otherwise give a neutral result, which truth and equality tests build on. Map keeps
 * entries in the order added, and once it is large, Find relies on the sorted index_ alone, so Set
 * must enter new keys there too.
 */
#include "platform/template/value.hpp"

#include <algorithm>
#include <cstring>

namespace folionet::platform::tmpl {

namespace {

// The accessors return references, so the fallback must outlive the call; a function-local static
// does, and its first construction is thread-safe.
const List& EmptyList() {
  static const List kEmpty;
  return kEmpty;
}

const Map& EmptyMap() {
  static const Map kEmpty;
  return kEmpty;
}

}  // namespace

// Empty text allocates nothing: p_ stays null and the length is 0, so AsText then gives a view
// without a data pointer.
Value::Value(std::string_view s) : kind_(Kind::kString), i_(static_cast<std::int64_t>(s.size())) {
  if (s.empty()) return;
  auto chars = std::make_shared_for_overwrite<char[]>(s.size());
  std::memcpy(chars.get(), s.data(), s.size());
  p_ = std::move(chars);
}

Value Value::Joined(std::initializer_list<std::string_view> parts) {
  return Joined(std::span<const std::string_view>(parts.begin(), parts.size()));
}

// Adds up the lengths first, so one block of the exact size can be filled part by part: "ab", ""
// and "c" give n = 3, with copies at offsets 0 and 2.
Value Value::Joined(std::span<const std::string_view> parts) {
  std::size_t n = 0;
  for (const auto p : parts) n += p.size();
  Value v;
  v.kind_ = Kind::kString;
  v.i_ = static_cast<std::int64_t>(n);
  if (n == 0) return v;
  auto chars = std::make_shared_for_overwrite<char[]>(n);
  char* at = chars.get();
  for (const auto p : parts) {
    if (p.empty()) continue;  // an empty view may have no data pointer at all
    std::memcpy(at, p.data(), p.size());
    at += p.size();
  }
  v.p_ = std::move(chars);
  return v;
}

Value::Value(List list)
    : kind_(Kind::kList), i_(0), p_(std::make_shared<const List>(std::move(list))) {}

Value::Value(Map map) : kind_(Kind::kMap), i_(0), p_(std::make_shared<const Map>(std::move(map))) {}

Value Value::Safe(std::string_view html) {
  Value v(html);
  v.kind_ = Kind::kSafe;
  return v;
}

// Changes the kind of a copy, so other holders of the same characters still see plain text.
Value Value::MarkedSafe() const {
  Value v = *this;
  if (v.kind_ == Kind::kString) v.kind_ = Kind::kSafe;
  return v;
}

std::int64_t Value::AsInt() const {
  if (kind_ == Kind::kInt) return i_;
  if (kind_ == Kind::kDouble) return static_cast<std::int64_t>(d_);
  return 0;
}

double Value::AsDouble() const {
  if (kind_ == Kind::kDouble) return d_;
  if (kind_ == Kind::kInt) return static_cast<double>(i_);
  return 0;
}

std::string_view Value::AsText() const {
  if (!IsText()) return {};
  return {static_cast<const char*>(p_.get()), static_cast<std::size_t>(i_)};
}

const List& Value::AsList() const {
  return kind_ == Kind::kList ? *static_cast<const List*>(p_.get()) : EmptyList();
}

const Map& Value::AsMap() const {
  return kind_ == Kind::kMap ? *static_cast<const Map*>(p_.get()) : EmptyMap();
}

const Value* Value::Find(std::string_view key) const {
  return kind_ == Kind::kMap ? static_cast<const Map*>(p_.get())->Find(key) : nullptr;
}

// Works on a copy of the map, so this value and others sharing it stay as they were. The cost
// grows with the number of entries, as their keys are copied.
Value Value::With(std::string key, Value v) const {
  Map m = AsMap();
  m.Set(std::move(key), std::move(v));
  return Value(std::move(m));
}

bool Value::Truthy() const {
  switch (kind_) {
    case Kind::kNull:
      return false;
    case Kind::kBool:
      return b_;
    case Kind::kInt:
      return i_ != 0;
    case Kind::kDouble:
      return d_ != 0;
    case Kind::kString:
    case Kind::kSafe:
      // Judged by length alone, so the text "0" is true although the integer 0 is false.
      return !AsText().empty();
    case Kind::kList:
      return !AsList().empty();
    case Kind::kMap:
      return !AsMap().empty();
  }
  return false;
}

bool operator==(const Value& a, const Value& b) {
  if (a.IsNumber() && b.IsNumber()) {
    // Two integers are compared as integers, because a double cannot tell apart neighbours above
    // 2^53.
    if (a.kind_ == Value::Kind::kInt && b.kind_ == Value::Kind::kInt) return a.i_ == b.i_;
    return a.AsDouble() == b.AsDouble();
  }
  // Must come before the kind check below, which would find text and safe text unequal.
  if (a.IsText() && b.IsText()) return a.AsText() == b.AsText();
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Value::Kind::kNull:
      return true;
    case Value::Kind::kBool:
      return a.b_ == b.b_;
    case Value::Kind::kList:
      // The same storage means the same list, which spares walking it.
      return a.p_ == b.p_ || a.AsList() == b.AsList();
    case Value::Kind::kMap: {
      if (a.p_ == b.p_) return true;
      const Map& x = a.AsMap();
      const Map& y = b.AsMap();
      // Keys are unique within a map, so equal sizes plus a match in y for each key of x prove
      // equality, whatever the order of the entries.
      if (x.size() != y.size()) return false;
      for (const auto& [k, v] : x) {
        const Value* w = y.Find(k);
        if (w == nullptr || !(v == *w)) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

std::string_view Value::KindName(Kind k) {
  switch (k) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "bool";
    case Kind::kInt:
      return "int";
    case Kind::kDouble:
      return "double";
    case Kind::kString:
      return "text";
    case Kind::kSafe:
      return "safe text";
    case Kind::kList:
      return "list";
    case Kind::kMap:
      return "map";
  }
  return "?";
}

Map::Map(std::initializer_list<Entry> entries) {
  entries_.reserve(entries.size());
  for (const auto& e : entries) Set(e.first, e.second);
}

void Map::Set(std::string key, Value v) {
  // The cast is sound because Set is non-const and the entry belongs to this map. Replacing keeps
  // the entry's position, so index_ needs no change.
  if (Value* old = const_cast<Value*>(Find(key))) {
    *old = std::move(v);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(v));
  if (entries_.size() < kIndexFrom) return;
  // The 12th entry brings the first index, over positions 0 to 11; smaller maps leave it empty,
  // which tells Find to scan.
  if (index_.empty()) {
    index_.resize(entries_.size());
    for (std::uint32_t i = 0; i < index_.size(); ++i) index_[i] = i;
    std::sort(index_.begin(), index_.end(), [&](std::uint32_t a, std::uint32_t b) {
      return entries_[a].first < entries_[b].first;
    });
    return;
  }
  // The new entry is already in entries_ but not yet in index_. The 13th key has position 12,
  // inserted where its key sorts; the older positions stay valid because entries are only
  // appended.
  const auto pos = static_cast<std::uint32_t>(entries_.size() - 1);
  const auto at = std::lower_bound(
      index_.begin(), index_.end(), entries_[pos].first,
      [&](std::uint32_t i, const std::string& k) { return entries_[i].first < k; });
  index_.insert(at, pos);
}

const Value* Map::Find(std::string_view key) const {
  if (index_.empty()) {
    for (const auto& e : entries_) {
      // Most keys differ in length or first letter: no call to compare them.
      if (e.first.size() == key.size() && (key.empty() || e.first[0] == key[0]) && e.first == key) {
        return &e.second;
      }
    }
    return nullptr;
  }
  const auto at = std::lower_bound(
      index_.begin(), index_.end(), key,
      [&](std::uint32_t i, std::string_view k) { return std::string_view(entries_[i].first) < k; });
  // lower_bound gives the first key not less than the wanted one, which may be a different key or
  // the end.
  if (at == index_.end() || entries_[*at].first != key) return nullptr;
  return &entries_[*at].second;
}

}  // namespace folionet::platform::tmpl
