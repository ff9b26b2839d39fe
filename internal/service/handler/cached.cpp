/*
 * Estimates the memory behind a template value by walking it recursively, so that the cached page
 * and sidebar types can add it to their own size.
 */
#include "internal/service/handler/cached.hpp"

#include <string>

namespace folionet::internal::service::handler {

namespace tmpl = platform::tmpl;

std::size_t ValueBytes(const tmpl::Value& v) {
  // A shared block's counts, and the allocator's own header of each allocation.
  constexpr std::size_t kBlock = 2 * sizeof(void*) + 16;
  constexpr std::size_t kAllocation = 16;
  constexpr std::size_t kShortText = 15;  // kept inside std::string itself
  switch (v.kind()) {
    case tmpl::Value::Kind::kString:
    case tmpl::Value::Kind::kSafe:
      // With 8-byte pointers a 20-byte text counts 32 + 8 + 20 = 60.
      return kBlock + sizeof(std::size_t) + v.AsText().size();
    case tmpl::Value::Kind::kList: {
      const tmpl::List& list = v.AsList();
      std::size_t n = kBlock + sizeof(tmpl::List) + kAllocation + list.size() * sizeof(tmpl::Value);
      // The slots are already counted above, so the recursion adds just what each item holds
      // outside its slot.
      for (const tmpl::Value& item : list) n += ValueBytes(item);
      return n;
    }
    case tmpl::Value::Kind::kMap: {
      const tmpl::Map& map = v.AsMap();
      std::size_t n =
          kBlock + sizeof(tmpl::Map) + kAllocation + map.size() * sizeof(tmpl::Map::Entry);
      if (map.size() >= tmpl::Map::kIndexFrom)
        n += kAllocation + map.size() * sizeof(std::uint32_t);
      for (const auto& [key, item] : map) {
        // A 15-character key costs nothing beyond its entry; one of 16 adds 16 + 16 + 1 = 33.
        if (key.size() > kShortText) n += kAllocation + key.size() + 1;
        n += ValueBytes(item);
      }
      return n;
    }
    default:
      return 0;
  }
}

}  // namespace folionet::internal::service::handler
