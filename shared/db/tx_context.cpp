#include "shared/db/tx_context.hpp"

namespace folionet::shared::db::detail {

namespace {
// Private to this file: nothing else can store or read a value under it.
struct TxKey {};
}  // namespace

platform::Context WithTx(const platform::Context& ctx, Tx tx) { return ctx.With<TxKey>(std::move(tx)); }

const Tx* TxFrom(const platform::Context& ctx) { return ctx.ValueAs<TxKey, Tx>(); }

}  // namespace folionet::shared::db::detail
