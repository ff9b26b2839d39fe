#pragma once

// Where an open transaction rides in a context. Only the transaction manager stores one; only
// the query operations of DB look for it.

#include "platform/base/context.hpp"
#include "shared/db/tx.hpp"

namespace folionet::shared::db::detail {

// A child of `ctx` that carries `tx`.
[[nodiscard]] platform::Context WithTx(const platform::Context& ctx, Tx tx);
// The transaction `ctx` carries, or nullptr.
[[nodiscard]] const Tx* TxFrom(const platform::Context& ctx);

}  // namespace folionet::shared::db::detail
