#pragma once

// Random (version 4) UUIDs in their canonical text form, from OpenSSL's random source.
// Header only; the user links OpenSSL::Crypto.
//
//   std::string id = uuid::NewRandom();  // "1b4e28ba-2fa1-4d2b-883f-0016d3cca427"

#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace skyvane::uuid {

// A new random UUID. A failing random source ends the process: ids that might repeat would
// silently merge unrelated rows.
inline std::string NewRandom() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    std::fputs("uuid: the random source failed\n", stderr);
    std::abort();
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant

  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 0x0f]);
  }
  return text;
}

}  // namespace skyvane::uuid
