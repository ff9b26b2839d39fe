/*
 * Compresses and decompresses whole buffers with the brotli library and zlib. The two encoders
 * size their output once from the library's upper bound, run in a single call and shrink the
 * string to the bytes written. The two decoders cannot know the output size, so they collect it in
 * 16 KiB chunks and check the caller's limit after each one.
 */
#include "platform/compress/compress.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <zlib.h>

#include <climits>
#include <cstdint>
#include <memory>

namespace folionet::platform::compress {

std::optional<std::string> Brotli(std::string_view in, int quality) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()), '\0');
  if (out.empty()) return std::nullopt;  // larger than the encoder can bound
  // Passed in as the capacity of out and overwritten by the encoder with the number of bytes
  // written.
  std::size_t size = out.size();
  if (BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                            reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                            reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_TRUE) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

std::optional<std::string> Gzip(std::string_view in, int level) {
  // Halving the 32-bit maximum also leaves room for deflateBound, which exceeds the input size and
  // must itself fit avail_out.
  if (in.size() > UINT_MAX / 2) return std::nullopt;  // zlib counts in 32 bits
  z_stream z{};
  // 15 window bits, +16 for the gzip wrapper; its header carries no name and a zero time.
  if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  // The bound depends on the parameters given to deflateInit2, so it is computed after that call.
  // With this much room a single deflate with Z_FINISH can complete the stream.
  std::string out(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int r = deflate(&z, Z_FINISH);
  const std::size_t size = z.total_out;
  // Runs before the result is checked, so the zlib state is freed on failure as well.
  deflateEnd(&z);
  if (r != Z_STREAM_END) return std::nullopt;
  out.resize(size);
  return out;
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
