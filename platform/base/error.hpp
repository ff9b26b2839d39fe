#pragma once

// Errors as values: an Error is an immutable message with an optional cause and an
// optional typed detail. Wrap() layers words over a cause; Is() and As() look through
// any number of wraps, so a condition stays recognisable however far it travels.
// An Error must be looked at ([[nodiscard]]), and a moved-from Error still holds its text.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace folionet::platform {

// Base of typed error details (an HTTP status, a missing row, ...). As<T>() finds them.
struct ErrorDetail {
  virtual ~ErrorDetail() = default;
};

class [[nodiscard]] Error {
 public:
  // A leaf error whose text is `text`.
  explicit Error(std::string text);

  // Copies share the immutable node. There is deliberately no move: a move would leave the
  // source without a node, and every use of it would crash.
  Error(const Error&) = default;
  Error& operator=(const Error&) = default;

  // A leaf error that carries `detail` for As<T>().
  template <class Detail>
  static Error WithDetail(std::string text, Detail detail) {
    Error e(std::move(text));
    e.node_->detail = std::make_shared<const Detail>(std::move(detail));
    return e;
  }

  // The whole text: "words: cause" for wrapped errors.
  [[nodiscard]] const std::string& Text() const { return node_->text; }
  // The wrapped error, or nullptr for a leaf.
  [[nodiscard]] const Error* Cause() const { return node_->cause.get(); }
  [[nodiscard]] const ErrorDetail* Detail() const { return node_->detail.get(); }

  // Identity: true when both name the very same error value (copies compare equal).
  [[nodiscard]] bool SameAs(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Error> cause;
    std::shared_ptr<const ErrorDetail> detail;
  };
  std::shared_ptr<Node> node_;

  friend Error Wrap(std::string_view words, Error cause);
};

// "words: cause", keeping `cause` reachable for Is() and As().
[[nodiscard]] Error Wrap(std::string_view words, Error cause);

// True when `target` (a sentinel value, compared by identity) is `err` or any of its causes.
[[nodiscard]] bool Is(const Error& err, const Error& target);

// The first detail of type T in the chain of `err`, or nullptr.
template <class T>
[[nodiscard]] const T* As(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (const auto* d = dynamic_cast<const T*>(e->Detail())) return d;
  }
  return nullptr;
}

// A value or an error. Result<void> is "error or none".
template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure: `return Fail("empty username");`.
[[nodiscard]] inline std::unexpected<Error> Fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}
[[nodiscard]] inline std::unexpected<Error> Fail(Error err) {
  return std::unexpected<Error>(std::move(err));
}

}  // namespace folionet::platform
