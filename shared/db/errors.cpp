#include "shared/db/value.hpp"

namespace folionet::shared::db {

const Error& ErrNoRows() {
  static const Error kNoRows("sql: no rows in result set");
  return kNoRows;
}

bool IsNotFoundError(const Error& err) { return platform::Is(err, ErrNoRows()); }

}  // namespace folionet::shared::db
