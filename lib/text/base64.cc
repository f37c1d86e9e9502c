#include "lib/text/base64.h"

#include <cstdint>

namespace skyvane::text {
namespace {

constexpr char standardAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char urlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view in, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < in.size(); i += 3) {
    const std::size_t left = in.size() - i;
    std::uint32_t group = std::uint32_t{static_cast<unsigned char>(in[i])} << 16;
    if (left > 1) group |= std::uint32_t{static_cast<unsigned char>(in[i + 1])} << 8;
    if (left > 2) group |= static_cast<unsigned char>(in[i + 2]);
    out.push_back(alphabet[(group >> 18) & 63]);
    out.push_back(alphabet[(group >> 12) & 63]);
    if (left > 1) {
      out.push_back(alphabet[(group >> 6) & 63]);
    } else if (pad) {
      out.push_back('=');
    }
    if (left > 2) {
      out.push_back(alphabet[group & 63]);
    } else if (pad) {
      out.push_back('=');
    }
  }
  return out;
}

}  // namespace

std::string Base64(std::string_view bytes, bool pad) {
  return encode(bytes, standardAlphabet, pad);
}

std::string Base64Url(std::string_view bytes) { return encode(bytes, urlAlphabet, false); }

}  // namespace skyvane::text
