#include "internal/service/handler/rendered.hpp"

#include <algorithm>
#include <utility>

namespace folionet::internal::service::handler {

namespace {
constexpr std::string_view kHtml = "text/html; charset=utf-8";
}  // namespace

std::shared_ptr<const std::string> RenderedPage::Find(Sources sources) const {
  const std::shared_ptr<const Kept> k = kept.load(std::memory_order_acquire);
  if (!k || k->sources.size() != sources.size()) return nullptr;
  const bool same = std::equal(
      sources.begin(), sources.end(), k->sources.begin(),
      [](const std::shared_ptr<const void>& a, const std::shared_ptr<const void>& b) {
        return a.get() == b.get();
      });
  return same ? k->html : nullptr;
}

void RenderedPage::Keep(Sources sources, std::shared_ptr<const std::string> html) const {
  kept.store(std::make_shared<const Kept>(Kept{{sources.begin(), sources.end()}, std::move(html)}),
             std::memory_order_release);
}

bool SendKept(platform::http::Ctx& c, const RenderedPage& page, RenderedPage::Sources sources) {
  auto html = page.Find(sources);
  if (!html) return false;
  c.Type(kHtml);
  c.SendShared(std::move(html));
  return true;
}

platform::Result<void> RenderPage(platform::http::Ctx& c, const RenderedPage& page,
                                  std::string_view name, const platform::tmpl::Value& data,
                                  RenderedPage::Sources sources) {
  if (SendKept(c, page, sources)) return {};
  return RenderAndKeep(c, page, name, data, sources);
}

platform::Result<void> RenderAndKeep(platform::http::Ctx& c, const RenderedPage& page,
                                     std::string_view name, const platform::tmpl::Value& data,
                                     RenderedPage::Sources sources) {
  bool reusable = false;
  if (auto r = c.Render(name, data, "_layout", reusable); !r) return r;
  if (!reusable) return {};
  auto html = std::make_shared<const std::string>(std::move(c.Res().body));
  c.SendShared(html);
  page.Keep(sources, std::move(html));
  return {};
}

}  // namespace folionet::internal::service::handler
