/*
 * Reads the page number out of a request's query, works out how many pages a list fills, numbers
 * list indexes and puts the page numbers into template data.
 */
#include "internal/service/handler/paging.hpp"

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/http/form.hpp"

namespace folionet::internal::service::handler {

namespace tmpl = platform::tmpl;

AskedPage AskPage(const platform::http::Ctx& c) {
  const std::string_view target = c.OriginalURL();
  const auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  // A query fits in the head, which is bounded already.
  const std::size_t bound = target.size() + 1;
  const auto form =
      platform::http::ParseUrlEncoded(target.substr(q + 1), {.fields = bound, .nameBytes = bound});
  if (!form) return {};
  const std::vector<std::string> values = form->Values("page");
  if (values.empty()) return {};
  const std::string& v = values.front();
  const bool digits =
      values.size() == 1 && !v.empty() && v.size() <= 10 && v.front() != '0' &&
      std::all_of(v.begin(), v.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  // Ten digits at most fit easily in 64 bits, so the conversion below can't throw.
  if (!digits) return {AskedPage::Kind::kNoPage, 0};
  const std::uint64_t number = std::stoull(v);
  if (number == 1) return {AskedPage::Kind::kFirstPage, 1};
  return {AskedPage::Kind::kPage, number};
}

std::uint64_t PageCount(std::uint64_t count, std::uint64_t size) {
  if (size == 0 || count == 0) return 1;
  // Rounds up without adding to `count` first, which could overflow: 5 articles at 2 give 2 + 1 =
  // 3.
  return count / size + (count % size != 0 ? 1 : 0);
}

std::uint64_t NewListSerial() {
  // Starts at 1, so the default serial 0 is not handed out; relaxed order is enough, as only
  // uniqueness matters.
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

tmpl::Value WithPaging(tmpl::Value data, std::uint64_t number, std::uint64_t pages) {
  const auto asInt = [](std::uint64_t n) { return tmpl::Value(static_cast<std::int64_t>(n)); };
  data = data.With("page", asInt(number)).With("pages", asInt(pages));
  // Missing neighbours are left out, not set to 0.
  if (number > 1) data = data.With("prevPage", asInt(number - 1));
  if (number < pages) data = data.With("nextPage", asInt(number + 1));
  return data;
}

}  // namespace folionet::internal::service::handler
