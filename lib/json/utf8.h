#pragma once

#include <cstddef>
#include <string_view>

namespace skyvane::json {

struct DecodedRune {
  char32_t rune = 0xFFFD;
  std::size_t size = 1;  // bytes consumed; 1 for an invalid byte
  bool valid = false;
};

// Decodes the first UTF-8 sequence of s (which must not be empty). Overlong forms, surrogates and
// values above U+10FFFF are invalid, as are truncated sequences; an invalid sequence consumes
// one byte, so a broken sequence costs one replacement character and decoding goes on.
DecodedRune DecodeRune(std::string_view s);

}  // namespace skyvane::json
