// Request bodies of forms by their content type, query strings, and the Cookie header.
// Parts: content type, body, Cookie header, cookie name.

#include <cstdint>
#include <string>

#include "fuzz/parts.hpp"
#include "platform/http/cookie.hpp"
#include "platform/http/form.hpp"

namespace http = folionet::platform::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto p = folionet::fuzz::Parts(data, size, 4);
  if (auto form = http::ParseFormBody(p[0], p[1])) {
    for (const auto& [name, value] : form->All()) (void)form->Values(name);
    for (const auto& f : form->Files()) (void)form->Has(f.field);
  }
  (void)http::ParseUrlEncoded(p[1]);
  (void)http::ParseMultipart(p[0], p[1]);
  if (auto v = http::PercentDecode(p[1], true)) (void)v->size();
  if (auto v = http::FindCookie(p[2], p[3]); v && !v->empty()) {
    // The value found lies inside the header.
    if (v->data() < p[2].data() || v->data() + v->size() > p[2].data() + p[2].size())
      __builtin_trap();
  }
  return 0;
}
