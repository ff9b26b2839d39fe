#include "platform/compress/compress.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace folionet::platform::compress {

namespace {

// Blocks the brotli encoder frees, kept for the thread's next call. Each call asks for the
// same few tables (hash chains, ring buffer, commands), of sizes that follow the input's: kept
// here, their pages stay in use rather than going back to the allocator, whose return of
// emptied pages to the system had every call fault them in again. A block is reused for a
// request of its size class (sizes rounded up to an eighth of their power of two), and at
// most kMaxKept bytes wait at once.
class BlockCache {
 public:
  BlockCache() = default;
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;
  ~BlockCache() {
    for (const Block& b : free_) std::free(b.start);
  }

  void* Allocate(std::size_t size) {
    const std::size_t want = ClassOf(size);
    for (std::size_t i = free_.size(); i-- > 0;) {
      if (free_[i].size == want) {
        Block b = free_[i];
        free_[i] = free_.back();
        free_.pop_back();
        kept_ -= b.size;
        return b.start + kHeader;
      }
    }
    auto* start = static_cast<std::byte*>(std::malloc(want + kHeader));
    if (start == nullptr) return nullptr;
    *reinterpret_cast<std::size_t*>(start) = want;
    return start + kHeader;
  }

  void Free(void* address) {
    if (address == nullptr) return;
    std::byte* start = static_cast<std::byte*>(address) - kHeader;
    const std::size_t size = *reinterpret_cast<std::size_t*>(start);
    if (kept_ + size > kMaxKept) {
      std::free(start);
      return;
    }
    free_.push_back(Block{start, size});
    kept_ += size;
  }

  static void* BrotliAllocate(void* self, std::size_t size) {
    return static_cast<BlockCache*>(self)->Allocate(size);
  }
  static void BrotliFree(void* self, void* address) {
    static_cast<BlockCache*>(self)->Free(address);
  }

 private:
  struct Block {
    std::byte* start;
    std::size_t size;
  };
  // The size stored before each block, padded to the alignment malloc gives.
  static constexpr std::size_t kHeader = alignof(std::max_align_t);
  // Brotli 6 on a page of tens of kilobytes holds a few MiB at once.
  static constexpr std::size_t kMaxKept = std::size_t{32} << 20;

  static std::size_t ClassOf(std::size_t size) {
    if (size <= 4096) return 4096;
    std::size_t top = std::size_t{1} << (std::bit_width(size - 1) - 1);  // highest bit below
    const std::size_t step = top / 8;
    return (size + step - 1) / step * step;
  }

  std::vector<Block> free_;
  std::size_t kept_ = 0;
};

thread_local BlockCache brotliBlocks;

// One deflate state per thread and level, reset between calls: its window and hash tables
// (about 400 KB at level 9) are allocated once rather than on every call.
class Deflater {
 public:
  Deflater() = default;
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() {
    if (level_ != 0) deflateEnd(&z_);
  }

  // The stream ready for a new gzip member at `level`, or null.
  z_stream* Ready(int level) {
    if (level_ == level && deflateReset(&z_) == Z_OK) return &z_;
    if (level_ != 0) deflateEnd(&z_);
    level_ = 0;
    z_ = z_stream{};
    // 15 window bits, +16 for the gzip wrapper; its header carries no name and a zero time.
    if (deflateInit2(&z_, level, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
      return nullptr;
    }
    level_ = level;
    return &z_;
  }

 private:
  z_stream z_{};
  int level_ = 0;  // 0: no state
};

thread_local Deflater deflater;

// Room for the encoders' output, kept per thread: the result is copied out at its exact size,
// so a kept copy holds no slack of the bound.
thread_local std::string scratch;

std::string& Scratch(std::size_t size) {
  if (scratch.size() < size) scratch.resize(size);
  return scratch;
}

}  // namespace

std::optional<std::string> Brotli(std::string_view in, int quality) {
  const std::size_t bound = BrotliEncoderMaxCompressedSize(in.size());
  if (bound == 0) return std::nullopt;  // larger than the encoder can bound
  // The one-call encoder does what the state below does for every other quality, with the
  // library's allocator.
  if (quality >= 10 || in.empty()) {
    std::string out(bound, '\0');
    std::size_t size = out.size();
    if (BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                              reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                              reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_TRUE) {
      return std::nullopt;
    }
    out.resize(size);
    return out;
  }
  // As BrotliEncoderCompress sets up its own state, so the bytes are the same.
  std::unique_ptr<BrotliEncoderState, void (*)(BrotliEncoderState*)> state(
      BrotliEncoderCreateInstance(&BlockCache::BrotliAllocate, &BlockCache::BrotliFree,
                                  &brotliBlocks),
      BrotliEncoderDestroyInstance);
  if (!state) return std::nullopt;
  BrotliEncoderSetParameter(state.get(), BROTLI_PARAM_QUALITY, static_cast<std::uint32_t>(quality));
  BrotliEncoderSetParameter(state.get(), BROTLI_PARAM_LGWIN, BROTLI_DEFAULT_WINDOW);
  BrotliEncoderSetParameter(state.get(), BROTLI_PARAM_MODE, BROTLI_MODE_TEXT);
  BrotliEncoderSetParameter(state.get(), BROTLI_PARAM_SIZE_HINT,
                            static_cast<std::uint32_t>(in.size()));
  std::string& out = Scratch(bound);
  std::size_t availableIn = in.size();
  const auto* nextIn = reinterpret_cast<const std::uint8_t*>(in.data());
  std::size_t availableOut = bound;
  auto* nextOut = reinterpret_cast<std::uint8_t*>(out.data());
  const bool done = BrotliEncoderCompressStream(state.get(), BROTLI_OPERATION_FINISH, &availableIn,
                                                &nextIn, &availableOut, &nextOut, nullptr) &&
                    BrotliEncoderIsFinished(state.get());
  state.reset();
  if (!done) {
    // Input that does not shrink: the one-call encoder falls back to a stream of stored
    // blocks, which it makes without an encoder state.
    std::string stored(bound, '\0');
    std::size_t size = stored.size();
    if (BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                              reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                              reinterpret_cast<std::uint8_t*>(stored.data())) != BROTLI_TRUE) {
      return std::nullopt;
    }
    stored.resize(size);
    return stored;
  }
  return std::string(out.data(), bound - availableOut);
}

std::optional<std::string> Gzip(std::string_view in, int level) {
  if (in.size() > UINT_MAX / 2) return std::nullopt;  // zlib counts in 32 bits
  z_stream* z = deflater.Ready(level);
  if (z == nullptr) return std::nullopt;
  const std::size_t bound = deflateBound(z, static_cast<uLong>(in.size()));
  std::string& out = Scratch(bound);
  z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z->avail_in = static_cast<uInt>(in.size());
  z->next_out = reinterpret_cast<Bytef*>(out.data());
  z->avail_out = static_cast<uInt>(bound);
  const int r = deflate(z, Z_FINISH);
  const std::size_t size = z->total_out;
  z->next_in = nullptr;
  z->next_out = nullptr;
  if (r != Z_STREAM_END) return std::nullopt;
  return std::string(out.data(), size);
}

std::optional<std::string> Unbrotli(std::string_view in, std::size_t limit) {
  std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  auto next = reinterpret_cast<const std::uint8_t*>(in.data());
  std::size_t avail = in.size();
  for (;;) {
    std::uint8_t chunk[16384];
    std::uint8_t* to = chunk;
    std::size_t room = sizeof chunk;
    const auto r = BrotliDecoderDecompressStream(state.get(), &avail, &next, &room, &to, nullptr);
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - room);
    // Checked after the append, so out can pass the limit by at most one chunk before the call
    // gives up.
    if (out.size() > limit) return std::nullopt;
    // Input left over after the end of the stream makes the whole result invalid.
    if (r == BROTLI_DECODER_RESULT_SUCCESS) return avail == 0 ? std::optional(out) : std::nullopt;
    if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;  // damaged or cut
  }
}

std::optional<std::string> Gunzip(std::string_view in, std::size_t limit) {
  if (in.size() > UINT_MAX / 2) return std::nullopt;
  z_stream z{};
  // Adding 16 to the window bits makes zlib accept the gzip wrapper and reject a bare zlib stream.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::string out;
  int r = Z_OK;
  // Input that is cut short ends the loop too: once inflate can make no progress it returns
  // Z_BUF_ERROR instead of Z_OK.
  while (r == Z_OK) {
    char chunk[16384];
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    r = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - z.avail_out);
    // Borrows an error code to leave the loop, which also overrides a Z_STREAM_END from the same
    // round, and still reaches inflateEnd.
    if (out.size() > limit) r = Z_DATA_ERROR;
  }
  // Bytes after the first gzip member, even a second valid member, make the input count as not
  // whole.
  const bool whole = r == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace folionet::platform::compress
