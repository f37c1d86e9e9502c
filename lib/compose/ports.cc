/*
 * Parses Docker's short port syntax in three steps. A trailing /protocol is split off, with tcp as
 * the default. splitSpec then divides the rest into host address, host port and container port,
 * and portRange turns each port part into a first-last range. ParsePortSpec expands the container
 * range into one Port per container port, pairing host ports one to one when both sides are
 * ranges. Every check comes before any Port is built, so a failure returns no partial list.
 */
#include "lib/compose/ports.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <string>

namespace skyvane::compose {
namespace {

struct Range {
  uint32_t first = 0;
  uint32_t last = 0;
  // The range is inclusive, so 80-81 holds 2 ports. portRange guarantees last >= first, so this
  // cannot wrap.
  std::size_t Size() const { return last - first + 1; }
};

std::optional<uint32_t> portNumber(std::string_view text) {
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars on an unsigned type takes no sign or spaces, and leftover text fails. "80a", " 80",
  // "-1" and 65536 are all refused.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535) {
    return std::nullopt;
  }
  return value;
}

std::optional<Range> portRange(std::string_view text) {
  std::size_t dash = text.find('-');
  // With no dash, substr(0, npos) is the whole text and last equals first, so "80" is the range
  // 80-80. A reversed range such as 81-80 is refused below.
  auto first = portNumber(text.substr(0, dash));
  auto last = dash == std::string_view::npos ? first : portNumber(text.substr(dash + 1));
  if (!first || !last || *last < *first) return std::nullopt;
  return Range{*first, *last};
}

// Splits "[::1]:8080:80" or "127.0.0.1:8080:80" or "8080:80" into host address and the rest.
struct Parts {
  std::string_view hostIp;
  std::string_view published;
  std::string_view target;
};

std::optional<Parts> splitSpec(std::string_view spec) {
  Parts parts;
  if (spec.starts_with('[')) {
    // For "[::1]:8080:80", close is 4, hostIp is "::1" and the remainder is "8080:80". A bracketed
    // address needs a host port: "[::1]:80" has no colon left and fails.
    std::size_t close = spec.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    parts.hostIp = spec.substr(1, close - 1);
    spec.remove_prefix(close + 2);
    std::size_t colon = spec.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    parts.published = spec.substr(0, colon);
    parts.target = spec.substr(colon + 1);
    return parts;
  }
  std::size_t last = spec.rfind(':');
  if (last == std::string_view::npos) {
    // A bare "80" is a container port with no host port.
    parts.target = spec;
    return parts;
  }
  parts.target = spec.substr(last + 1);
  std::string_view head = spec.substr(0, last);
  std::size_t colon = head.rfind(':');
  if (colon == std::string_view::npos) {
    parts.published = head;
  } else {
    parts.hostIp = head.substr(0, colon);
    parts.published = head.substr(colon + 1);
    // A bare IPv6 address has colons of its own; Docker wants it in brackets.
    if (parts.hostIp.find(':') != std::string_view::npos) return std::nullopt;
  }
  return parts;
}

}  // namespace

Result<std::vector<Port>> ParsePortSpec(std::string_view spec, std::size_t maxPorts) {
  auto invalid = [&](std::string_view why) {
    return Fail(ErrorKind::InvalidInput, fmt::format("invalid port \"{}\": {}", spec, why));
  };
  std::string_view body = spec;
  std::string protocol = "tcp";
  // The split is at the last slash, so "80/udp" gives udp and "80/" is refused. The protocol text
  // is not checked beyond being non-empty.
  if (std::size_t slash = body.rfind('/'); slash != std::string_view::npos) {
    protocol = std::string(body.substr(slash + 1));
    body = body.substr(0, slash);
    if (protocol.empty()) return invalid("the protocol after / is missing");
  }
  std::optional<Parts> parts = splitSpec(body);
  if (!parts) return invalid("write an IPv6 host address in brackets, [::1]:8080:80");
  std::optional<Range> target = portRange(parts->target);
  if (!target) return invalid("the container port must be a number or a range such as 80-81");
  std::optional<Range> published;
  if (!parts->published.empty()) {
    published = portRange(parts->published);
    if (!published) return invalid("the host port must be a number or a range such as 8080-8081");
  }
  // Only the container range is checked against maxPorts, since it sets how many entries are
  // built.
  if (target->Size() > maxPorts) return invalid("the range holds too many ports");
  // A host range for one container port lets Docker pick a free one of them.
  const bool pairwise = published && target->Size() > 1;
  if (pairwise && published->Size() != target->Size()) {
    return invalid("the host and container ranges differ in length");
  }
  std::vector<Port> ports;
  ports.reserve(target->Size());
  for (uint32_t i = 0; i < target->Size(); ++i) {
    Port port;
    port.hostIp = std::string(parts->hostIp);
    port.target = target->first + i;
    port.protocol = protocol;
    if (pairwise) {
      port.published = std::to_string(published->first + i);
    } else if (published) {
      // A single host port, or a host range over one container port, is copied as written.
      port.published = std::string(parts->published);
    }
    ports.push_back(std::move(port));
  }
  return ports;
}

}  // namespace skyvane::compose
