#pragma once

// What crosses the database boundary: argument and column values, result rows, and the
// mapping of rows onto records by column name. Independent of any client library, so that
// users of the database (and their fakes) need nothing else.
//
// A record type maps onto rows by specialising Columns<T>:
//
//   template <> struct folionet::shared::db::Columns<model::Tag> {
//     static constexpr auto value = std::make_tuple(Column("id", &model::Tag::ID),
//                                                   Column("tag", &model::Tag::Tag),
//                                                   Column("url", &model::Tag::URL));
//   };
//
// Supported field types: bool, signed and unsigned integers of any width, double,
// std::string, std::optional<std::string>, TimePoint.
// A NULL column read into a field that is not optional fails the scan; a column the
// record names but the row lacks fails too; columns the record does not name are ignored.

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "platform/base/error.hpp"

namespace folionet::shared::db {

using platform::Error;
using platform::Fail;
using platform::Result;

// A date-time as the server keeps one: UTC, to the microsecond (DATETIME's finest), so that
// every DATETIME (years 1000 to 9999) fits; a system_clock time point counts nanoseconds in
// 64 bits and ends in the year 2262.
using TimePoint = std::chrono::sys_time<std::chrono::microseconds>;

template <class T>
struct IsSysTime : std::false_type {};
template <class D>
struct IsSysTime<std::chrono::sys_time<D>> : std::true_type {};

// NULL, or a value of one of the column kinds. Time points are UTC.
using Value =
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, TimePoint>;
using Args = std::vector<Value>;

// An argument from a record field: optional texts become NULL when absent.
template <class T>
[[nodiscard]] Value Arg(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return Value(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return Value(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_integral_v<T>) {
    return Value(static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    return Value(static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return v ? Value(*v) : Value(std::monostate{});
  } else if constexpr (IsSysTime<T>::value) {
    // A finer clock (system_clock::now()) is cut to what the column keeps.
    return Value(std::chrono::floor<TimePoint::duration>(v));
  } else {
    return Value(std::string(v));
  }
}

// One result row; the column names are shared by all rows of a result.
struct Row {
  std::shared_ptr<const std::vector<std::string>> names;
  std::vector<Value> values;

  // The value of column `name` (exact match), or nullptr.
  [[nodiscard]] const Value* Find(std::string_view name) const {
    if (!names) return nullptr;
    for (std::size_t i = 0; i < names->size() && i < values.size(); ++i) {
      if ((*names)[i] == name) return &values[i];
    }
    return nullptr;
  }
  [[nodiscard]] Value* Find(std::string_view name) {
    return const_cast<Value*>(static_cast<const Row&>(*this).Find(name));
  }
};

// What a statement that changes data reports.
struct ExecResult {
  std::int64_t lastInsertId = 0;
  std::int64_t rowsAffected = 0;
};

// The no-rows condition: a single-row query that found nothing.
[[nodiscard]] const Error& ErrNoRows();
// True when `err` or any cause wrapped inside it is the no-rows error.
[[nodiscard]] bool IsNotFoundError(const Error& err);

// The server's own error or the client library's, with its number ("Error 1062 (23000):
// Duplicate entry ..."); client errors are numbered from 2000.
struct ServerError : platform::ErrorDetail {
  ServerError(unsigned n, std::string state) : number(n), sqlState(std::move(state)) {}
  unsigned number;
  std::string sqlState;
};
// True when `err` or any cause wrapped inside it is the server refusing a row because a
// unique key already holds its value (error 1062).
[[nodiscard]] bool IsDuplicateKeyError(const Error& err);
// True when `err` or any cause wrapped inside it is the server ending a transaction to break a
// deadlock, or a Galera cluster refusing its commit because a transaction on another node
// changed the same rows first (a certification conflict); both are error 1213, and the whole
// transaction may be tried again.
[[nodiscard]] bool IsDeadlockError(const Error& err);
// True when `err` or any cause wrapped inside it is the server naming a table it does not have
// (error 1146).
[[nodiscard]] bool IsMissingTableError(const Error& err);

template <class Record, class Field>
struct ColumnRef {
  std::string_view name;
  Field Record::*field;
};
template <class Record, class Field>
constexpr ColumnRef<Record, Field> Column(std::string_view name, Field Record::*field) {
  return {name, field};
}

// Specialise with `static constexpr auto value = std::make_tuple(Column(...), ...)`.
template <class T>
struct Columns;

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class Field>
Result<void> Convert(const Value& v, std::string_view column, Field& out) {
  const auto bad = [&](std::string_view why) {
    return Fail(fmt::format("sql: Scan error on column \"{}\": {}", column, why));
  };
  if constexpr (IsOptional<Field>::value) {
    if (std::holds_alternative<std::monostate>(v)) {
      out.reset();
      return {};
    }
    typename Field::value_type inner{};
    auto r = Convert(v, column, inner);
    if (!r) return r;
    out = std::move(inner);
    return {};
  } else {
    if (std::holds_alternative<std::monostate>(v)) {
      return bad("converting NULL to a non-optional field is unsupported");
    }
    if constexpr (std::is_same_v<Field, bool>) {
      if (const auto* b = std::get_if<bool>(&v)) {
        out = *b;
      } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
        out = *i != 0;
      } else if (const auto* u = std::get_if<std::uint64_t>(&v)) {
        out = *u != 0;
      } else {
        return bad("not a boolean");
      }
      return {};
    } else if constexpr (std::is_integral_v<Field>) {
      std::int64_t s = 0;
      std::uint64_t u = 0;
      bool neg = false;
      if (const auto* i = std::get_if<std::int64_t>(&v)) {
        s = *i;
        neg = s < 0;
        u = static_cast<std::uint64_t>(s);
      } else if (const auto* x = std::get_if<std::uint64_t>(&v)) {
        u = *x;
        s = static_cast<std::int64_t>(u);
      } else if (const auto* b = std::get_if<bool>(&v)) {
        u = *b ? 1 : 0;
        s = static_cast<std::int64_t>(u);
      } else {
        return bad("not an integer");
      }
      if constexpr (std::is_signed_v<Field>) {
        if ((!neg && u > static_cast<std::uint64_t>(std::numeric_limits<Field>::max())) ||
            (neg && s < static_cast<std::int64_t>(std::numeric_limits<Field>::min()))) {
          return bad("value out of range");
        }
        out = static_cast<Field>(s);
      } else {
        if (neg || u > static_cast<std::uint64_t>(std::numeric_limits<Field>::max())) {
          return bad("value out of range");
        }
        out = static_cast<Field>(u);
      }
      return {};
    } else if constexpr (std::is_floating_point_v<Field>) {
      if (const auto* d = std::get_if<double>(&v)) {
        out = static_cast<Field>(*d);
      } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
        out = static_cast<Field>(*i);
      } else if (const auto* u = std::get_if<std::uint64_t>(&v)) {
        out = static_cast<Field>(*u);
      } else {
        return bad("not a number");
      }
      return {};
    } else if constexpr (std::is_same_v<Field, std::string>) {
      if (const auto* s = std::get_if<std::string>(&v)) {
        out = *s;
        return {};
      }
      return bad("not a text");
    } else if constexpr (std::is_same_v<Field, TimePoint>) {
      if (const auto* t = std::get_if<TimePoint>(&v)) {
        out = *t;
        return {};
      }
      return bad("not a date-time");
    } else {
      static_assert(sizeof(Field) == 0, "unsupported record field type");
    }
  }
}

// Like Convert, moving a text out of `v` instead of copying it.
template <class Field>
Result<void> Take(Value& v, std::string_view column, Field& out) {
  if constexpr (std::is_same_v<Field, std::string> ||
                std::is_same_v<Field, std::optional<std::string>>) {
    if (auto* s = std::get_if<std::string>(&v)) {
      out = std::move(*s);
      return {};
    }
  }
  return Convert(v, column, out);
}

// True when no two fields of T name the same column, so each value is read once.
template <class T>
constexpr bool DistinctColumns() {
  return std::apply(
      [](const auto&... col) {
        const std::string_view names[] = {col.name...};
        for (std::size_t i = 0; i < sizeof...(col); ++i) {
          for (std::size_t j = i + 1; j < sizeof...(col); ++j) {
            if (names[i] == names[j]) return false;
          }
        }
        return true;
      },
      Columns<T>::value);
}

template <class RowRef, class T>
Result<void> ScanRow(RowRef& row, T& out) {
  constexpr bool take = !std::is_const_v<RowRef> && DistinctColumns<T>();
  Result<void> result;
  std::apply(
      [&](const auto&... col) {
        (void)((
                   result = [&]() -> Result<void> {
                     auto* v = row.Find(col.name);
                     if (v == nullptr) {
                       return Fail(
                           fmt::format("missing destination name {} in the result", col.name));
                     }
                     if constexpr (take) {
                       return Take(*v, col.name, out.*(col.field));
                     } else {
                       return Convert(*v, col.name, out.*(col.field));
                     }
                   }(),
                   result.has_value()) &&
               ...);
      },
      Columns<T>::value);
  return result;
}

}  // namespace detail

// Fills `out` from `row` by column name.
template <class T>
[[nodiscard]] Result<void> Scan(const Row& row, T& out) {
  return detail::ScanRow(row, out);
}
// The same, moving the texts out of `row` (left with unspecified texts).
template <class T>
[[nodiscard]] Result<void> ScanTaking(Row& row, T& out) {
  return detail::ScanRow(row, out);
}

// Where a query puts its rows. The query operations take one and stop at its first error.
class RowSink {
 public:
  virtual ~RowSink() = default;
  [[nodiscard]] virtual Result<void> Add(const Row& row) = 0;
  // What the query operations call: the row's values are the sink's to take (moved from,
  // they are overwritten by the next row). By default the same as Add.
  [[nodiscard]] virtual Result<void> Take(Row& row) { return Add(row); }
};

// Appends one record per row.
template <class T>
class ListSink final : public RowSink {
 public:
  explicit ListSink(std::vector<T>& out) : out_(out) {}
  Result<void> Add(const Row& row) override {
    T t{};
    auto r = Scan(row, t);
    if (!r) return r;
    out_.push_back(std::move(t));
    return {};
  }
  Result<void> Take(Row& row) override {
    T t{};
    auto r = ScanTaking(row, t);
    if (!r) return r;
    out_.push_back(std::move(t));
    return {};
  }

 private:
  std::vector<T>& out_;
};

// Fills one record from the first row; later rows are ignored.
template <class T>
class OneSink final : public RowSink {
 public:
  explicit OneSink(T& out) : out_(out) {}
  Result<void> Add(const Row& row) override {
    if (filled_) return {};
    filled_ = true;
    return Scan(row, out_);
  }
  Result<void> Take(Row& row) override {
    if (filled_) return {};
    filled_ = true;
    return ScanTaking(row, out_);
  }
  [[nodiscard]] bool Filled() const { return filled_; }

 private:
  T& out_;
  bool filled_ = false;
};

}  // namespace folionet::shared::db
