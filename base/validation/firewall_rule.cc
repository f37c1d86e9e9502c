#include "base/validation/firewall_rule.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <string>

#include "base/validation/quoted.h"

namespace skyvane::validation {
namespace {

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool oneOf(std::string_view value, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [value](std::string_view word) { return equalFold(value, word); });
}

// A decimal number without sign or leading zero, at most max; -1 otherwise.
long decimal(std::string_view text, long max) {
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text.front() == '0')) return -1;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value <= max ? value : -1;
}

// inet_pton refuses leading zeros, zone ids and everything but the plain textual forms; it reads
// up to a NUL, so only address characters may reach it.
int addressFamily(std::string_view text) {
  if (text.size() > INET6_ADDRSTRLEN) return 0;
  const bool addressChars = std::all_of(text.begin(), text.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
  });
  if (!addressChars) return 0;
  const std::string address(text);
  std::array<unsigned char, sizeof(in6_addr)> buffer{};
  if (inet_pton(AF_INET, address.c_str(), buffer.data()) == 1) return AF_INET;
  if (inet_pton(AF_INET6, address.c_str(), buffer.data()) == 1) return AF_INET6;
  return 0;
}

bool isNetwork(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  const int family = addressFamily(text.substr(0, slash));
  if (family == 0) return false;
  return decimal(text.substr(slash + 1), family == AF_INET ? 32 : 128) >= 0;
}

bool isPort(std::string_view text) { return decimal(text, 65535) >= 1; }

// UFW's range form "low:high", low below high.
bool isPortRange(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const long low = decimal(text.substr(0, colon), 65535);
  const long high = decimal(text.substr(colon + 1), 65535);
  return low >= 1 && high > low;
}

bool isEndpoint(std::string_view text) {
  return equalFold(text, "Anywhere") || addressFamily(text) != 0 || isNetwork(text) ||
         isPort(text) || isPortRange(text);
}

std::unexpected<Error> refuse(const char* field, std::string_view value, const char* forms) {
  return Fail(ErrorKind::InvalidInput,
              fmt::format("Invalid firewall rule: {} {} is not {}", field, Quoted(value), forms));
}

}  // namespace

Status CheckFirewallRule(const RuleFields& rule) {
  constexpr const char* endpoint =
      "\"Anywhere\", an IPv4 or IPv6 address, a network in CIDR form, a port or a port range "
      "such as 6000:6007";
  if (!isEndpoint(rule.to)) return refuse("to", rule.to, endpoint);
  if (!isEndpoint(rule.from)) return refuse("from", rule.from, endpoint);
  if (!oneOf(rule.action, {"allow", "deny", "reject"})) {
    return refuse("action", rule.action, "allow, deny or reject");
  }
  if (!oneOf(rule.protocol, {"tcp", "udp", "any"})) {
    return refuse("protocol", rule.protocol, "tcp, udp or any");
  }
  return {};
}

}  // namespace skyvane::validation
