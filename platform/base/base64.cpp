/*
 * Packs three bytes into a 24-bit number and cuts it into four 6-bit indexes of one alphabet;
 * decoding reverses this. The URL-safe pair is built on the standard pair by swapping two
 * characters and dropping or restoring the padding.
 */
#include "platform/base/base64.hpp"

#include <cstdint>

namespace folionet::platform {
namespace {

constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  // Four characters for each started group of three: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The step through unsigned char keeps bytes from 0x80 up from sign-extending over their
    // neighbours. "foo" is 0x666F6F, indexes 25, 38, 61, 47, so "Zm9v".
    const auto n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                   static_cast<unsigned char>(bytes[i + 2]);
    out += kBase64[n >> 18 & 63];
    out += kBase64[n >> 12 & 63];
    out += kBase64[n >> 6 & 63];
    out += kBase64[n & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kBase64[n >> 18 & 63];
    out += kBase64[n >> 12 & 63];
    out += rest == 2 ? kBase64[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') {
    ++padding;
    if (text[text.size() - 2] == '=') ++padding;
  }
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t value = 0;
    // An '=' anywhere earlier reaches the lookup below and fails, as the alphabet lacks it.
    if (i >= text.size() - padding) {
      value = 0;  // '=' of the padding
    } else {
      const auto pos = kBase64.find(text[i]);
      if (pos == std::string_view::npos) return std::nullopt;
      value = static_cast<std::uint32_t>(pos);
    }
    n = n << 6 | value;
    if (i % 4 == 3) {
      out += static_cast<char>(n >> 16 & 0xFF);
      out += static_cast<char>(n >> 8 & 0xFF);
      out += static_cast<char>(n & 0xFF);
      n = 0;
    }
  }
  // Padding was decoded as zero bits: "Zg==" wrote three bytes, and dropping two leaves "f".
  out.resize(out.size() - padding);
  return out;
}

std::string EncodeBase64URL(std::string_view bytes) {
  std::string out = EncodeBase64(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& ch : out) {
    if (ch == '+') ch = '-';
    if (ch == '/') ch = '_';
  }
  return out;
}

std::optional<std::string> DecodeBase64URL(std::string_view text) {
  // One character over a multiple of four holds six bits, too few for a byte. '+' and '/' must be
  // refused before the translation, which would hide them.
  if (text.find_first_of("+/=") != std::string_view::npos || text.size() % 4 == 1) {
    return std::nullopt;
  }
  std::string standard(text);
  for (char& ch : standard) {
    if (ch == '-') ch = '+';
    if (ch == '_') ch = '/';
  }
  // The outer % 4 adds nothing to a full group: length 3 gets one '=', length 4 none.
  standard.append((4 - standard.size() % 4) % 4, '=');
  auto out = DecodeBase64(standard);
  // "Zh" also decodes to "f", but that encodes to "Zg", so "Zh" is refused.
  if (!out || EncodeBase64URL(*out) != text) return std::nullopt;
  return out;
}

}  // namespace folionet::platform
