#pragma once

// Whole-buffer compression for content that is compressed once and sent many times, so both
// use their strongest settings.

#include <string>
#include <string_view>

#include "lib/error/error.h"

namespace skyvane::compress {

// The gzip stream (RFC 1952) of `data`, at zlib's best compression.
Result<std::string> Gzip(std::string_view data);

// The brotli stream (RFC 7932) of `data`, at the encoder's best quality.
Result<std::string> Brotli(std::string_view data);

}  // namespace skyvane::compress
