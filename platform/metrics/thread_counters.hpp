#pragma once

// Counters that many threads add to and a reader sums. Each thread writes a slot of its own,
// on cache lines of its own, with a plain load and store (it is the slot's only writer): no
// lock, no shared read-modify-write, no line bouncing between CPUs. A reader loads every slot.
//
//   ThreadCounters<2> lookups;
//   lookups.Add(hit ? 0 : 1);        // any thread
//   auto [hits, misses] = lookups.Sum();
//
// A thread takes its slot number at its first count and gives it back when it ends; a later
// thread goes on from the counts it left, so sums never go back. Threads past kThreadSlots at
// once share the last slot, counted there with atomic additions.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace folionet::platform::metrics {

inline constexpr std::size_t kThreadSlots = 256;

// The slot the calling thread counts in, below kThreadSlots; kThreadSlots - 1 is shared.
[[nodiscard]] std::size_t ThreadSlot() noexcept;

namespace slot_detail {
// The calling thread's slot plus one; 0 until its first count.
extern constinit thread_local std::size_t mine;
[[nodiscard]] std::size_t Take() noexcept;
}  // namespace slot_detail

inline std::size_t ThreadSlot() noexcept {
  const std::size_t s = slot_detail::mine;
  return s != 0 ? s - 1 : slot_detail::Take();
}

template <std::size_t N>
class ThreadCounters {
 public:
  ThreadCounters() : slots_(std::make_unique<Slot[]>(kThreadSlots)) {}
  ThreadCounters(const ThreadCounters&) = delete;
  ThreadCounters& operator=(const ThreadCounters&) = delete;

  // The calling thread's counters, for several additions at one look-up.
  class Local {
   public:
    void Add(std::size_t counter, std::uint64_t n = 1) noexcept {
      std::atomic<std::uint64_t>& v = values_[counter];
      if (shared_) [[unlikely]] {
        v.fetch_add(n, std::memory_order_relaxed);
      } else {
        v.store(v.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
      }
    }

   private:
    friend class ThreadCounters;
    Local(std::array<std::atomic<std::uint64_t>, N>& values, bool shared)
        : values_(values), shared_(shared) {}
    std::array<std::atomic<std::uint64_t>, N>& values_;
    bool shared_;
  };

  [[nodiscard]] Local Here() noexcept {
    const std::size_t s = ThreadSlot();
    return Local(slots_[s].values, s == kThreadSlots - 1);
  }
  void Add(std::size_t counter, std::uint64_t n = 1) noexcept { Here().Add(counter, n); }

  // Every thread's counts added up. Counts made meanwhile may or may not be in it.
  [[nodiscard]] std::array<std::uint64_t, N> Sum() const noexcept {
    std::array<std::uint64_t, N> out{};
    for (std::size_t s = 0; s < kThreadSlots; ++s) {
      for (std::size_t i = 0; i < N; ++i)
        out[i] += slots_[s].values[i].load(std::memory_order_relaxed);
    }
    return out;
  }

 private:
  // Two lines' alignment: the CPU's adjacent-line prefetch pairs lines.
  struct alignas(128) Slot {
    std::array<std::atomic<std::uint64_t>, N> values{};
  };
  std::unique_ptr<Slot[]> slots_;
};

}  // namespace folionet::platform::metrics
