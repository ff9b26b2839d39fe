// bench_compress: what compressing a page costs, for bench/pages_vs_nginx.sh.
//
//   bench_compress FILE...   for each file and each encoder setting the pages use or might use,
//                            the compressed size and the median time of 51 runs, one line each:
//                            "FILE SETTING BYTES MICROSECONDS"
//
// One thread: run it pinned to one core of the servers' to read the figures as per core.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/compress/compress.hpp"

namespace {

namespace compress = folionet::platform::compress;

struct Setting {
  const char* name;
  std::function<std::optional<std::string>(std::string_view)> run;
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Setting> settings{
      {"gzip-1", [](std::string_view in) { return compress::Gzip(in, 1); }},
      {"gzip-6", [](std::string_view in) { return compress::Gzip(in, 6); }},
      {"gzip-9", [](std::string_view in) { return compress::Gzip(in, 9); }},
      {"br-1", [](std::string_view in) { return compress::Brotli(in, 1); }},
      {"br-4", [](std::string_view in) { return compress::Brotli(in, 4); }},
      {"br-6", [](std::string_view in) { return compress::Brotli(in, 6); }},
      {"br-9", [](std::string_view in) { return compress::Brotli(in, 9); }},
      {"br-11", [](std::string_view in) { return compress::Brotli(in, 11); }},
  };
  for (int i = 1; i < argc; ++i) {
    std::ifstream f(argv[i], std::ios::binary);
    if (!f) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string in = ss.str();
    for (const auto& s : settings) {
      std::vector<double> us;
      std::size_t size = 0;
      for (int run = 0; run < 51; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const auto out = s.run(in);
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() -
                                                               start)
                         .count());
        if (!out) {
          std::fprintf(stderr, "%s failed on %s\n", s.name, argv[i]);
          return 1;
        }
        size = out->size();
      }
      std::nth_element(us.begin(), us.begin() + us.size() / 2, us.end());
      std::printf("%s %s %zu %.1f\n", argv[i], s.name, size, us[us.size() / 2]);
    }
  }
  return 0;
}
