#pragma once

#include <vector>

#include "lib/embed/embed.h"

namespace skyvane::mailer::templates {

// The mail templates built into the program, with paths such as "tmpl/updates".
const std::vector<skyvane::embed::File>& Files();

}  // namespace skyvane::mailer::templates
