#include "base/logging/source_path.h"

#include <source_location>

namespace skyvane::logging {
namespace {

// The build names every source file the same way, so this file's own name, whose tail is known,
// shows the prefix that stands for the repository root ("" when the compiler maps it away, an
// absolute folder, or "../" when a compiler cache rewrites paths relative to the build folder).
constexpr std::string_view ownTail = "base/logging/source_path.cc";

constexpr std::string_view rootPrefix() {
  const std::string_view self = std::source_location::current().file_name();
  if (!self.ends_with(ownTail)) return {};
  return self.substr(0, self.size() - ownTail.size());
}

constexpr std::string_view repositoryRoot = rootPrefix();

}  // namespace

std::string_view RepositoryPath(std::string_view file) {
  if (!repositoryRoot.empty() && file.starts_with(repositoryRoot)) {
    file.remove_prefix(repositoryRoot.size());
  }
  return file;
}

}  // namespace skyvane::logging
