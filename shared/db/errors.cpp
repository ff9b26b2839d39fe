/*
 * Sorts database errors by kind: a missing row is recognised by comparison with one shared error
 * object, a duplicate key by the number the server reported.
 */
#include "shared/db/value.hpp"

namespace folionet::shared::db {

const Error& ErrNoRows() {
  static const Error kNoRows("sql: no rows in result set");
  return kNoRows;
}

bool IsNotFoundError(const Error& err) { return platform::Is(err, ErrNoRows()); }

bool IsDuplicateKeyError(const Error& err) {
  constexpr unsigned kDuplicateEntry = 1062;  // ER_DUP_ENTRY; this target has no client headers
  const auto* e = platform::As<ServerError>(err);
  return e != nullptr && e->number == kDuplicateEntry;
}

}  // namespace folionet::shared::db
