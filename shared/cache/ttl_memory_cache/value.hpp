#pragma once

// Value: a shared, immutable value of any type that remembers its type, so a reader asking
// for another type gets nothing instead of a wrong cast. Readers share the very object that
// was stored; nothing is copied.

#include <memory>
#include <typeinfo>
#include <utility>

namespace folionet::shared::cache {

class Value {
 public:
  // No value.
  Value() = default;

  template <class T>
  Value(std::shared_ptr<const T> value)  // NOLINT(google-explicit-constructor): a value is a T
      : ptr(std::move(value)), type(ptr ? &typeid(T) : nullptr) {}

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

 private:
  std::shared_ptr<const void> ptr;
  const std::type_info* type = nullptr;
};

}  // namespace folionet::shared::cache
