#pragma once

// Whole-buffer compression. Content compressed once and sent many times (the console's files)
// takes the strongest settings; answers that change every few minutes take the fastest.

#include <string>
#include <string_view>

#include "lib/error/error.h"

namespace skyvane::compress {

enum class Effort { Fastest, Best };

// The gzip stream (RFC 1952) of `data`, at zlib's best compression or its fastest.
Result<std::string> Gzip(std::string_view data, Effort effort = Effort::Best);

// The brotli stream (RFC 7932) of `data`, at the encoder's best quality.
Result<std::string> Brotli(std::string_view data);

}  // namespace skyvane::compress
