/*
 * Builds error nodes and compares them along their cause chain; Wrap() composes the full text
 * once, so reading it later walks nothing.
 */
#include "platform/base/error.hpp"

namespace folionet::platform {

Error::Error(std::string text) : node_(std::make_shared<Node>()) { node_->text = std::move(text); }

Error Wrap(std::string_view words, Error cause) {
  std::string text;
  text.reserve(words.size() + 2 + cause.Text().size());
  text.append(words).append(": ").append(cause.Text());
  Error e(std::move(text));
  // Nodes are shared by copies, so the cause is set before `e` leaves here.
  e.node_->cause = std::make_shared<const Error>(std::move(cause));
  return e;
}

bool Is(const Error& err, const Error& target) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (e->SameAs(target)) return true;
  }
  return false;
}

}  // namespace folionet::platform
