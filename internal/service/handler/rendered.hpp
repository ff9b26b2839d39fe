#pragma once

// Rendered pages kept beside the immutable data they were rendered from. A render that read
// nothing but its data (the views say so: it called no impure function such as now) gives the
// same bytes for the same data: a page whose data and sidebars are the very same objects as at
// its last such render is sent as those bytes, without rendering it again.

#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/http/ctx.hpp"
#include "platform/template/value.hpp"

namespace folionet::internal::service::handler {

// The last render of one page data, with the objects besides the data that went into it.
// Safe from any thread: readers and the writer swap one immutable record.
class RenderedPage {
 public:
  using Sources = std::span<const std::shared_ptr<const void>>;

  // The bytes rendered from exactly these `sources`, or null.
  [[nodiscard]] std::shared_ptr<const std::string> Find(Sources sources) const;
  // Keeps `html` as the render from `sources`, replacing the one kept before. The sources are
  // held, so their addresses cannot be taken by other objects while they are compared.
  void Keep(Sources sources, std::shared_ptr<const std::string> html) const;

 private:
  struct Kept {
    std::vector<std::shared_ptr<const void>> sources;
    std::shared_ptr<const std::string> html;
  };
  mutable std::atomic<std::shared_ptr<const Kept>> kept;
};

// Answers with the bytes `page` keeps for `sources`; false, answering nothing, when it keeps none.
[[nodiscard]] bool SendKept(platform::http::Ctx& c, const RenderedPage& page,
                            RenderedPage::Sources sources);

// Answers with template `name` in "_layout" rendered from `data`, and keeps the bytes in
// `page` as the render from `sources` when the views say they may be reused.
[[nodiscard]] platform::Result<void> RenderAndKeep(platform::http::Ctx& c, const RenderedPage& page,
                                                   std::string_view name,
                                                   const platform::tmpl::Value& data,
                                                   RenderedPage::Sources sources);

// SendKept, else RenderAndKeep.
[[nodiscard]] platform::Result<void> RenderPage(platform::http::Ctx& c, const RenderedPage& page,
                                                std::string_view name,
                                                const platform::tmpl::Value& data,
                                                RenderedPage::Sources sources = {});

}  // namespace folionet::internal::service::handler
