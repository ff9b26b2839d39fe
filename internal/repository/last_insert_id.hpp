#pragma once

#include <cstdint>

#include "platform/base/error.hpp"
#include "shared/db/value.hpp"

namespace folionet::internal::repository {

// The id an insert generated, as unsigned. An insert into these tables always generates
// one; a report without it means the id was lost, and 0 would name no row.
[[nodiscard]] inline platform::Result<std::uint64_t> LastInsertID(const shared::db::ExecResult& r) {
  if (r.lastInsertId <= 0) {
    return platform::Fail(platform::Wrap("can't get last insert id",
                                         platform::Error("no generated id was reported")));
  }
  return static_cast<std::uint64_t>(r.lastInsertId);
}

}  // namespace folionet::internal::repository
