#pragma once

// Value: a shared, immutable value of any type that remembers its type, so a reader asking
// for another type gets nothing instead of a wrong cast. Readers share the very object that
// was stored; nothing is copied. A value also knows roughly how much memory it holds, which
// the cache counts against its budget.

#include <concepts>
#include <cstddef>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>

namespace folionet::shared::cache {

// A type that reports the memory it holds, itself included.
template <class T>
concept ReportsBytes = requires(const T& t) {
  { t.CacheBytes() } -> std::convertible_to<std::size_t>;
};

class Value {
 public:
  // No value.
  Value() = default;

  template <class T>
  Value(std::shared_ptr<const T> value)  // NOLINT(google-explicit-constructor): a value is a T
      : ptr(std::move(value)), type(ptr ? &typeid(T) : nullptr) {
    if (ptr) bytes = bytesOf(*static_cast<const T*>(ptr.get()));
  }

  template <class T>
  Value(std::shared_ptr<T> value)  // NOLINT(google-explicit-constructor)
      : Value(std::shared_ptr<const T>(std::move(value))) {}

  // The stored object when it is a T (exactly: not a base or a derived type), else nullptr.
  template <class T>
  [[nodiscard]] std::shared_ptr<const T> As() const {
    if (type == nullptr || *type != typeid(T)) return nullptr;
    return std::static_pointer_cast<const T>(ptr);
  }

  [[nodiscard]] explicit operator bool() const { return ptr != nullptr; }

  // The same object (not merely an equal one).
  [[nodiscard]] bool SameAs(const Value& other) const { return ptr == other.ptr; }

  // The memory the object held when this value was made of it: its CacheBytes() when it
  // reports them, else its size (with a text's characters), plus the shared pointer's block.
  [[nodiscard]] std::size_t Bytes() const { return bytes; }

 private:
  template <class T>
  static std::size_t bytesOf(const T& v) {
    constexpr std::size_t kControlBlock = 2 * sizeof(void*);
    if constexpr (ReportsBytes<T>) {
      return kControlBlock + v.CacheBytes();
    } else if constexpr (std::same_as<T, std::string>) {
      return kControlBlock + sizeof(std::string) + v.capacity();
    } else {
      return kControlBlock + sizeof(T);
    }
  }

  std::shared_ptr<const void> ptr;
  const std::type_info* type = nullptr;
  std::size_t bytes = 0;
};

}  // namespace folionet::shared::cache
