#include "platform/compress/compress.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace folionet::platform::compress {
namespace {

// What the libraries' own one-call encoders make of `in`, each with a state of its own.
std::string ReferenceBrotli(std::string_view in, int quality) {
  std::string out(BrotliEncoderMaxCompressedSize(in.size()) + 1, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, in.size(),
                                    reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

std::string ReferenceGzip(std::string_view in, int level) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Pages of several sizes, and bytes that do not shrink (brotli then sends them stored).
std::vector<std::string> Inputs() {
  std::string page;
  for (int i = 0; page.size() < 300'000; ++i) {
    page += "<li><a href=\"/article/stat-" + std::to_string(i * 7919 % 1000) +
            "\">Статья о базах данных номер " + std::to_string(i) + "</a></li>\n";
  }
  std::mt19937 rng(7);
  std::string noise(20'000, '\0');
  for (char& ch : noise) ch = static_cast<char>(rng());
  return {"", "a", page.substr(0, 2'400), page.substr(0, 30'000), page, noise};
}

// The kept encoder memory and deflate state must not change a byte: each call gives what a
// fresh encoder gives, whatever the thread compressed before and at whichever setting.
TEST(Compress, SameBytesAsAFreshEncoderCallAfterCall) {
  const auto inputs = Inputs();
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& in : inputs) {
      for (const int quality : {1, 5, 6, 9, 11}) {
        SCOPED_TRACE("brotli " + std::to_string(quality) + ", " + std::to_string(in.size()) + " B");
        const auto got = Brotli(in, quality);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, ReferenceBrotli(in, quality));
        EXPECT_EQ(Unbrotli(*got, in.size()), in);
      }
      for (const int level : {1, 6, 9}) {
        SCOPED_TRACE("gzip " + std::to_string(level) + ", " + std::to_string(in.size()) + " B");
        const auto got = Gzip(in, level);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, ReferenceGzip(in, level));
        EXPECT_EQ(Gunzip(*got, in.size()), in);
      }
    }
  }
}

// Each thread keeps its own: threads compressing at once give every one the same bytes.
TEST(Compress, ThreadsCompressingAtOnce) {
  const auto inputs = Inputs();
  std::vector<std::string> br, gz;
  for (const std::string& in : inputs) {
    br.push_back(ReferenceBrotli(in, 6));
    gz.push_back(ReferenceGzip(in, 9));
  }
  std::vector<int> wrong(4, 0);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < 3; ++round) {
          for (std::size_t i = 0; i < inputs.size(); ++i) {
            const std::size_t k = (i + static_cast<std::size_t>(t)) % inputs.size();
            if (Brotli(inputs[k], 6) != br[k]) ++wrong[static_cast<std::size_t>(t)];
            if (Gzip(inputs[k], 9) != gz[k]) ++wrong[static_cast<std::size_t>(t)];
          }
        }
      });
    }
  }
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace folionet::platform::compress
