#include "base/api/satellite/enrollment_check.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

namespace skyvane::api::satellite {
namespace {

bool isIdChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
}

// Visible ASCII only: a space or line break would split the protocol's "Token:" line.
bool isTokenChar(char c) { return c > 0x20 && c < 0x7f; }

std::optional<std::string> canonicalAddress(const std::string& host) {
  std::string literal = host;
  if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']') {
    literal = literal.substr(1, literal.size() - 2);
  }
  unsigned char bytes[16];
  char text[INET6_ADDRSTRLEN];
  if (inet_pton(AF_INET, literal.c_str(), bytes) == 1) {
    return std::string(inet_ntop(AF_INET, bytes, text, sizeof text));
  }
  if (inet_pton(AF_INET6, literal.c_str(), bytes) == 1) {
    return std::string(inet_ntop(AF_INET6, bytes, text, sizeof text));
  }
  return std::nullopt;
}

// A DNS name: dot-separated labels of letters, digits and inner hyphens.
std::optional<std::string> canonicalName(std::string name) {
  if (name.ends_with('.')) name.pop_back();
  if (name.empty() || name.size() > 253) return std::nullopt;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('.', start);
    if (end == std::string::npos) end = name.size();
    const std::string_view label(name.data() + start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return std::nullopt;
    }
    for (char c : label) {
      if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-') return std::nullopt;
    }
    start = end + 1;
  }
  // An all-digit last label is a mistyped address, not a name.
  const std::string_view last = std::string_view(name).substr(name.rfind('.') + 1);
  if (std::ranges::all_of(last, [](unsigned char c) { return std::isdigit(c) != 0; })) {
    return std::nullopt;
  }
  std::ranges::transform(name, name.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

std::unexpected<Error> invalid(std::string text) {
  return Fail(ErrorKind::InvalidInput, std::move(text));
}

}  // namespace

Result<enrollment> CheckEnrollment(enrollment e) {
  if (e.machineId.empty() || e.machineId.size() > MaxMachineIdBytes ||
      !std::ranges::all_of(e.machineId, isIdChar)) {
    return invalid("invalid machine id: 1 to 54 letters, digits, '-' or '_'");
  }
  if (e.communicationToken.empty() || e.communicationToken.size() > MaxTokenBytes ||
      !std::ranges::all_of(e.communicationToken, isTokenChar)) {
    return invalid("invalid communication token: 1 to 512 visible ASCII characters");
  }
  if (e.hoster.size() > MaxHosterBytes ||
      std::ranges::any_of(e.hoster, [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
    return invalid("invalid hoster: at most 255 characters without control characters");
  }
  if (e.satellitePort == 0) return invalid("invalid satellite port");
  auto host = canonicalAddress(e.satelliteHost);
  if (!host) host = canonicalName(e.satelliteHost);
  if (!host) return invalid("invalid satellite host: not an IP address or host name");
  e.satelliteHost = std::move(*host);
  return e;
}

}  // namespace skyvane::api::satellite
