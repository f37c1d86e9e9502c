#include "base/ntfy/basic_auth.h"

#include <cstdint>

namespace skyvane::ntfy {
namespace {

std::string base64(std::string_view in) {
  constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  for (size_t i = 0; i < in.size(); i += 3) {
    const size_t left = in.size() - i;
    std::uint32_t group = static_cast<unsigned char>(in[i]) << 16;
    if (left > 1) group |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (left > 2) group |= static_cast<unsigned char>(in[i + 2]);
    out.push_back(alphabet[(group >> 18) & 63]);
    out.push_back(alphabet[(group >> 12) & 63]);
    out.push_back(left > 1 ? alphabet[(group >> 6) & 63] : '=');
    out.push_back(left > 2 ? alphabet[group & 63] : '=');
  }
  return out;
}

}  // namespace

std::string BasicAuthorization(std::string_view user, std::string_view password) {
  std::string credentials(user);
  credentials += ':';
  credentials += password;
  return "Basic " + base64(credentials);
}

}  // namespace skyvane::ntfy
