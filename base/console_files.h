#pragma once

#include <vector>

#include "lib/embed/embed.h"

namespace skyvane::console_files {

// The console's files, with the paths they have below "./base": "static/index.js".
const std::vector<skyvane::embed::File>& Files();

// The gzip and brotli forms of the text files among them, made at build time: the file's path
// with ".gz" or ".br" added.
namespace compressed {
const std::vector<skyvane::embed::File>& Files();
}  // namespace compressed

}  // namespace skyvane::console_files
