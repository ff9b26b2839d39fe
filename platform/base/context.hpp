#pragma once

// Context: an immutable, cheaply copied carrier of request-scoped values keyed by type.
// With<Key>() returns a new context; the original is unchanged. A thread is not a request,
// so values travel here explicitly rather than in thread-locals.

#include <any>
#include <memory>
#include <typeindex>
#include <typeinfo>

namespace folionet::platform {

class Context {
 public:
  // The empty context used at start-up: no deadline, no values.
  static Context Background() { return Context(); }

  // A child context that also carries `value` under the key type `Key`.
  template <class Key>
  [[nodiscard]] Context With(std::any value) const {
    Context c;
    c.node_ = std::make_shared<const Node>(Node{typeid(Key), std::move(value), node_});
    return c;
  }

  // The value stored under `Key` (the innermost one), or nullptr.
  template <class Key>
  [[nodiscard]] const std::any* Value() const {
    for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
      if (n->key == typeid(Key)) return &n->value;
    }
    return nullptr;
  }

  // The value under `Key` when it holds a T, else nullptr.
  template <class Key, class T>
  [[nodiscard]] const T* ValueAs() const {
    const std::any* v = Value<Key>();
    return v == nullptr ? nullptr : std::any_cast<T>(v);
  }

 private:
  struct Node {
    std::type_index key;
    std::any value;
    std::shared_ptr<const Node> parent;
  };
  std::shared_ptr<const Node> node_;
};

}  // namespace folionet::platform
