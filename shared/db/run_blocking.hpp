#pragma once

// Drives a coroutine to completion on the calling thread, on an io_context of its own. For
// start-up and tools, which run before (or apart from) the serving threads; never call it
// on a serving thread, which it would block.

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace folionet::shared::db {

namespace detail {
// The result is stored by a coroutine that returns nothing, so no completion handler has to
// hold a T of its own (GCC 12 warns of a maybe-uninitialized one inside Asio's co_spawn).
template <class T>
boost::asio::awaitable<void> StoreInto(boost::asio::awaitable<T> op, std::optional<T>& out) {
  out.emplace(co_await std::move(op));
}
}  // namespace detail

template <class T>
[[nodiscard]] T RunBlocking(boost::asio::awaitable<T> op) {
  boost::asio::io_context io(1);
  std::exception_ptr failure;
  if constexpr (std::is_void_v<T>) {
    boost::asio::co_spawn(io, std::move(op), [&](std::exception_ptr e) { failure = e; });
    io.run();
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<T> out;
    boost::asio::co_spawn(io, detail::StoreInto(std::move(op), out),
                          [&](std::exception_ptr e) { failure = e; });
    io.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*out);
  }
}

}  // namespace folionet::shared::db
