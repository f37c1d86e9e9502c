/*
 * Builds a pod's in-cluster configuration and checks Kubernetes names. LoadInClusterConfig
 * validates the host and port characters and reads the token. It then checks that ca.crt can be
 * read, using readSmallFile, which refuses files over 1 MiB, and assembles the https server
 * address. ReadNamespace accepts the namespace file only as a DNS label. IsDnsSubdomain splits a
 * name on dots and checks each part as a label.
 */
#include "lib/k8s/in_cluster.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "lib/text/text.h"

namespace skyvane::k8s {
namespace {

// Service-account files are a few KiB; anything much larger is not one.
constexpr std::size_t maxFileBytes = 1 << 20;

Result<std::string> readSmallFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(ErrorKind::NotFound, fmt::format("cannot open {}", path.string()));
  // Asks for one byte more than the limit. A file of exactly maxFileBytes fits, while a larger one
  // shows up through gcount without being read in full.
  std::string content(maxFileBytes + 1, '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  // A short file sets eof and fail but not bad, so only a real read error fails here.
  if (in.bad()) return Fail(fmt::format("cannot read {}", path.string()));
  content.resize(static_cast<std::size_t>(in.gcount()));
  if (content.size() > maxFileBytes) {
    return Fail(ErrorKind::TooLarge, fmt::format("{} is too large", path.string()));
  }
  return content;
}

bool isLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// "host:port", with brackets around an IPv6 address.
std::string hostPort(const std::string& host, const std::string& port) {
  // Any colon marks an IPv6 address: "fd00::1" with "443" gives "[fd00::1]:443".
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

bool isPort(std::string_view port) {
  // Only decimal digits, from one to five of them.
  if (port.empty() || port.size() > 5) return false;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A host name or address, nothing that could change the shape of the URL.
bool isHost(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    // Letters, digits, dots, hyphens and colons only, so no '/', '@', '?' or '#' can reach the
    // URL.
    if (!(isLowerAlnum(c) || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == ':')) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool IsDnsLabel(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  // A label must start and end with a lowercase letter or digit: "a-b" passes, while "-a", "a-"
  // and "A" fail.
  if (!isLowerAlnum(name.front()) || !isLowerAlnum(name.back())) return false;
  for (char c : name) {
    if (!isLowerAlnum(c) && c != '-') return false;
  }
  return true;
}

bool IsDnsSubdomain(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = name.find('.', start);
    // On the last part, dot is npos and substr takes the rest. Empty parts, as in "a..b" or after
    // a trailing dot, fail as labels. "web.prod" checks "web", then "prod".
    if (!IsDnsLabel(name.substr(start, dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

Result<ClusterConfig> LoadInClusterConfig(const InCluster& source) {
  if (source.host.empty() || source.port.empty()) {
    return Fail(ErrorKind::NotFound,
                "unable to load in-cluster configuration: KUBERNETES_SERVICE_HOST and "
                "KUBERNETES_SERVICE_PORT must be defined");
  }
  if (!isHost(source.host) || !isPort(source.port)) {
    return Fail(ErrorKind::InvalidInput,
                "unable to load in-cluster configuration: invalid KUBERNETES_SERVICE_HOST or "
                "KUBERNETES_SERVICE_PORT");
  }
  const std::filesystem::path dir(source.serviceAccountDir);
  auto token = readSmallFile(dir / "token");
  if (!token) return Fail("unable to load in-cluster configuration", token.error());
  const std::string_view trimmed = text::TrimSpace(*token);
  // Trimming removes the file's trailing newline. A line break still inside would split the
  // Authorization header, so it is refused.
  if (trimmed.empty() || trimmed.find_first_of("\r\n") != std::string_view::npos) {
    return Fail(ErrorKind::InvalidInput,
                "unable to load in-cluster configuration: invalid service-account token");
  }
  const std::filesystem::path ca = dir / "ca.crt";
  // ca.crt is read only to check that it is present and readable. The configuration keeps just its
  // path.
  if (auto readable = readSmallFile(ca); !readable) {
    return Fail("unable to load in-cluster configuration", readable.error());
  }
  return ClusterConfig{.server = "https://" + hostPort(source.host, source.port),
                       .token = std::string(trimmed),
                       .caFile = ca.string(),
                       .requestTimeout = source.requestTimeout};
}

Result<std::string> ReadNamespace(const InCluster& source) {
  auto content = readSmallFile(std::filesystem::path(source.serviceAccountDir) / "namespace");
  if (!content) return std::unexpected(content.error());
  const std::string_view ns = text::TrimSpace(*content);
  // The namespace becomes part of every request path.
  if (!IsDnsLabel(ns)) {
    // The quoted name is cut to 63 characters so that an oversized file does not swell the error.
    return Fail(ErrorKind::InvalidInput, fmt::format("invalid namespace \"{}\"", ns.substr(0, 63)));
  }
  return std::string(ns);
}

}  // namespace skyvane::k8s
