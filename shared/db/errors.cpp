/*
 * Sorts database errors by cause: an empty result is matched against one shared error value, and
 * the server's own failures by the number in the ServerError found in the error.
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
  // An error that carries no ServerError, such as ErrNoRows, gives null here and so answers false.
  const auto* e = platform::As<ServerError>(err);
  return e != nullptr && e->number == kDuplicateEntry;
}

bool IsDeadlockError(const Error& err) {
  constexpr unsigned kLockDeadlock = 1213;  // ER_LOCK_DEADLOCK
  const auto* e = platform::As<ServerError>(err);
  return e != nullptr && e->number == kLockDeadlock;
}

bool IsMissingTableError(const Error& err) {
  constexpr unsigned kNoSuchTable = 1146;  // ER_NO_SUCH_TABLE
  const auto* e = platform::As<ServerError>(err);
  return e != nullptr && e->number == kNoSuchTable;
}

}  // namespace folionet::shared::db
