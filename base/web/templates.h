#pragma once

#include <vector>

#include "lib/embed/embed.h"

namespace skyvane::web::templates {

// The page templates built into the program, with paths such as "tmpl/index".
const std::vector<skyvane::embed::File>& Files();

}  // namespace skyvane::web::templates
