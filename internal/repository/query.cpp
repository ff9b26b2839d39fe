/*
 * Builds SQL text with one "?" for each value, so the values themselves travel apart from it as
 * bound arguments. Table and column names are copied in as given, without quoting.
 */
#include "internal/repository/query.hpp"

namespace folionet::internal::repository {

using platform::Fail;
using platform::Result;

namespace {

// "(?,?,...)" with `n` placeholders.
void AppendGroup(std::string& out, std::size_t n) {
  out += '(';
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += '?';
  }
  out += ')';
}

}  // namespace

Result<std::string> InsertRows(std::string_view table,
                               std::initializer_list<std::string_view> columns, std::size_t rows) {
  // Both counts are checked before any text is built: no columns would give "()" groups, and no
  // rows would end the text at "VALUES ".
  if (columns.size() == 0) return Fail("insert statements must name at least one column");
  if (rows == 0) return Fail("insert statements must have at least one set of values");
  std::string q = "INSERT INTO ";
  q += table;
  q += " (";
  bool first = true;
  for (std::string_view c : columns) {
    if (!first) q += ',';
    first = false;
    q += c;
  }
  q += ") VALUES ";
  for (std::size_t r = 0; r < rows; ++r) {
    if (r > 0) q += ',';
    // 2 columns and 3 rows give "(?,?),(?,?),(?,?)", so the caller binds 6 values, row after row.
    AppendGroup(q, columns.size());
  }
  return q;
}

Result<std::string> InList(std::string_view column, std::size_t count) {
  if (count == 0) return Fail("an IN list must hold at least one value");
  std::string q(column);
  q += " IN ";
  AppendGroup(q, count);
  return q;
}

}  // namespace folionet::internal::repository
