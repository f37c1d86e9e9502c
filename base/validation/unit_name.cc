#include "base/validation/unit_name.h"

#include <algorithm>
#include <array>
#include <string>

namespace skyvane::validation {
namespace {

// Systemd's limit: 256 bytes with the terminating NUL.
constexpr std::size_t MaxUnitNameBytes = 255;

constexpr std::array<std::string_view, 11> unitTypes = {"service", "socket",    "target", "device",
                                                        "mount",   "automount", "swap",   "timer",
                                                        "path",    "slice",     "scope"};

bool nameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
         c == '-' || c == '_' || c == '.' || c == '\\' || c == '@';
}

std::unexpected<Error> refuse(std::string_view reason) {
  return Fail(ErrorKind::InvalidInput, "Invalid unit name: " + std::string(reason));
}

}  // namespace

Status CheckUnitName(std::string_view name) {
  if (name.empty()) return refuse("empty");
  if (name.size() > MaxUnitNameBytes) return refuse("longer than 255 characters");
  if (!std::all_of(name.begin(), name.end(), nameChar)) {
    return refuse("holds a character other than ASCII letters, digits and \":-_.\\@\"");
  }
  if (name.front() == '-') return refuse("begins with '-'");
  if (name.front() == '.' || name.front() == '@') {
    return refuse("begins with '.' or '@'");
  }
  const std::size_t dot = name.rfind('.');
  const std::string_view type = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (std::find(unitTypes.begin(), unitTypes.end(), type) == unitTypes.end()) {
    return refuse("does not end in a unit type such as \".service\"");
  }
  return {};
}

}  // namespace skyvane::validation
