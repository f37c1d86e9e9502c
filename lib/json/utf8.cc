/*
 * Decodes one UTF-8 sequence. The lead byte sets the length, its payload bits and the smallest
 * code point that length may encode. Each continuation byte then adds six bits. Any failure
 * returns the default DecodedRune: invalid, U+FFFD and one byte consumed.
 */
#include "lib/json/utf8.h"

namespace skyvane::json {

DecodedRune DecodeRune(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char first = byte(0);
  if (first < 0x80) return {first, 1, true};
  std::size_t size = 0;
  char32_t rune = 0;
  char32_t min = 0;
  if (first >= 0xC2 && first <= 0xDF) {
    size = 2, rune = first & 0x1F, min = 0x80;
  } else if (first >= 0xE0 && first <= 0xEF) {
    size = 3, rune = first & 0x0F, min = 0x800;
  } else if (first >= 0xF0 && first <= 0xF4) {
    size = 4, rune = first & 0x07, min = 0x10000;
  } else {
    return {};
  }
  if (s.size() < size) return {};
  for (std::size_t i = 1; i < size; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {};
    rune = (rune << 6) | (byte(i) & 0x3F);
  }
  // The min check rejects overlong forms, such as E0 80 80 decoding to zero.
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return {};
  return {rune, size, true};
}

}  // namespace skyvane::json
