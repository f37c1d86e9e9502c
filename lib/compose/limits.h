#pragma once

// The first reading of a compose document: libyaml's event parser, which keeps no tree and
// never recurses, checks the limits before a tree is built or an alias expanded.

#include <optional>
#include <string_view>

#include "lib/compose/compose.h"

namespace skyvane::compose {

// The document's first violation of a limit, or of YAML syntax; nullopt when it is within them.
// Also refused: more than one document, and an alias to a node that is not complete yet (a
// cycle that would make every later walk endless).
std::optional<LoadError> CheckLimits(std::string_view document, const Limits& limits);

}  // namespace skyvane::compose
