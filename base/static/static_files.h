#pragma once

#include <vector>

#include "lib/embed/embed.h"

namespace skyvane::static_files {

// The console's files, with paths such as "static/index.js".
const std::vector<skyvane::embed::File>& Files();

}  // namespace skyvane::static_files
