#pragma once

#include <vector>

#include "lib/embed/embed.h"

namespace skyvane::console_files {

// The console's files, with the paths they have below "./base": "static/index.js".
const std::vector<skyvane::embed::File>& Files();

}  // namespace skyvane::console_files
