#pragma once

// The Range request header ("bytes=0-99,-20"), as browsers send it to resume or seek.

#include <cstdint>
#include <string_view>
#include <vector>

#include "lib/error/error.h"

namespace skyvane::http {

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

enum class RangeErr { Invalid, NoOverlap };

// Ranges that start beyond size, and suffix ranges of no byte ("-0"), are dropped; NoOverlap when
// none is left. An empty header gives an empty list.
std::expected<std::vector<ByteRange>, RangeErr> ParseRange(std::string_view header,
                                                           std::uint64_t size);

}  // namespace skyvane::http
