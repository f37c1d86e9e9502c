#pragma once

#include <string_view>

namespace skyvane::logging {

// The path of a source file relative to the repository ("base/api/auth.cc"), whatever form the
// build gave it: absolute, relative to the build folder, or already mapped by the compiler.
std::string_view RepositoryPath(std::string_view file);

}  // namespace skyvane::logging
