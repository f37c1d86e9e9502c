#include "base/validation/package_name.h"

#include <fmt/format.h>

#include "base/validation/quoted.h"

namespace skyvane::validation {
namespace {

bool lowerOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool nameChar(char c) { return lowerOrDigit(c) || c == '+' || c == '-' || c == '.'; }

// Debian's architecture names: "amd64", "arm64", "i386", "all", "kfreebsd-amd64", ...
bool validArchitecture(std::string_view arch) {
  if (arch.empty() || !lowerOrDigit(arch.front())) return false;
  for (char c : arch) {
    if (!lowerOrDigit(c) && c != '-') return false;
  }
  return true;
}

std::unexpected<Error> refuse(std::string_view name, std::string_view reason) {
  return Fail(ErrorKind::InvalidInput,
              fmt::format("Invalid package name {}: {}", Quoted(name), reason));
}

}  // namespace

Status CheckPackageName(std::string_view name) {
  const std::size_t colon = name.find(':');
  const std::string_view package = name.substr(0, colon);
  if (package.size() < 2) return refuse(name, "is shorter than two characters");
  if (!lowerOrDigit(package.front())) {
    return refuse(name, "does not begin with a lower-case letter or a digit");
  }
  for (char c : package) {
    if (!nameChar(c)) {
      return refuse(name, "holds a character other than a-z, 0-9, '+', '-' and '.'");
    }
  }
  if (colon != std::string_view::npos && !validArchitecture(name.substr(colon + 1))) {
    return refuse(name, "has an architecture other than lower-case letters, digits and '-'");
  }
  return {};
}

Status CheckPackageNames(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (Status ok = CheckPackageName(name); !ok) return ok;
  }
  return {};
}

}  // namespace skyvane::validation
