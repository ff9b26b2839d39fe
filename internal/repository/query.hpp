#pragma once

// The two statement shapes whose text depends on how many values they carry. Both refuse
// to form a statement over no values, which the database would reject anyway.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"

namespace folionet::internal::repository {

// "INSERT INTO table (a,b) VALUES (?,?),(?,?)" with `rows` rows.
[[nodiscard]] platform::Result<std::string> InsertRows(
    std::string_view table, std::initializer_list<std::string_view> columns, std::size_t rows);

// "column IN (?,?,?)" with `count` placeholders.
[[nodiscard]] platform::Result<std::string> InList(std::string_view column, std::size_t count);

}  // namespace folionet::internal::repository
