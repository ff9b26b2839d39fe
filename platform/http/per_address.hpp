#pragma once

// Open connections counted per client address, so that one address cannot take every place.
// Shared by the serving threads: striped locks, each held only for a lookup. The table holds
// one entry per address with a connection open, so it is bounded by the connections admitted.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace folionet::platform::http {

class PerAddress {
 public:
  explicit PerAddress(std::size_t limit) : limit_(limit) {}

  // One place for `address`; false when it already holds `limit` connections.
  [[nodiscard]] bool Take(std::uint32_t address) {
    Stripe& s = stripe(address);
    std::lock_guard lock(s.mu);
    auto& n = s.counts[address];
    if (n >= limit_) return false;
    ++n;
    return true;
  }

  void Give(std::uint32_t address) {
    Stripe& s = stripe(address);
    std::lock_guard lock(s.mu);
    const auto it = s.counts.find(address);
    if (it == s.counts.end()) return;
    if (--it->second == 0) s.counts.erase(it);
  }

 private:
  struct Stripe {
    std::mutex mu;
    std::unordered_map<std::uint32_t, std::size_t> counts;
  };
  Stripe& stripe(std::uint32_t address) { return stripes_[(address * 2654435761U) >> 28]; }

  std::size_t limit_;
  std::array<Stripe, 16> stripes_;
};

// A place taken in a PerAddress, given back when this goes.
class AddressPlace {
 public:
  AddressPlace() = default;
  AddressPlace(PerAddress& table, std::uint32_t address) : table_(&table), address_(address) {}
  AddressPlace(AddressPlace&& o) noexcept
      : table_(std::exchange(o.table_, nullptr)), address_(o.address_) {}
  AddressPlace& operator=(AddressPlace&&) = delete;
  AddressPlace(const AddressPlace&) = delete;
  ~AddressPlace() {
    if (table_ != nullptr) table_->Give(address_);
  }

 private:
  PerAddress* table_ = nullptr;
  std::uint32_t address_ = 0;
};

}  // namespace folionet::platform::http
