// The service settings that come in a short and a long form.

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <utility>

#include "lib/compose/duration.h"
#include "lib/compose/ports.h"
#include "lib/compose/service.h"

namespace skyvane::compose {
namespace {

// Calls f(item, where) for every item of a list; null is an empty list.
template <class F>
void forEachItem(Reader& r, const YAML::Node& node, const Where& where, F&& f) {
  // Nothing is read past the first item that leaves the reader failed, so at most one failure
  // comes from a list. Each item gets its own index in the path, e.g. the third item is reported
  // at where.Index(2).
  if (Reader::IsNull(node)) return;
  if (!node.IsSequence()) {
    return r.Fail(node, where, fmt::format("expected a list, found {}", Shape(node)));
  }
  std::size_t i = 0;
  for (const auto& item : node) {
    f(item, where.Index(i++));
    if (!r.Ok()) return;
  }
}

// portsLeft is one budget for the whole document. It is checked before it is lowered, so the
// unsigned count cannot wrap. With 3 left and a count of 5, the call fails and portsLeft stays 3.
bool takePorts(Reader& r, const YAML::Node& node, const Where& where, std::size_t count,
               std::size_t& portsLeft) {
  if (count > portsLeft) {
    r.Fail(node, where, "the document publishes too many ports", ErrorKind::TooLarge);
    return false;
  }
  portsLeft -= count;
  return true;
}

// The protocol is "tcp" unless the map names one, and keys it does not know are skipped. A target
// counts only if it read as an integer. The missing-target check runs only while the reader is
// still ok, so one bad port is not reported twice.
Port readLongPort(Reader& r, const YAML::Node& node, const Where& where) {
  Port port;
  port.protocol = "tcp";
  bool hasTarget = false;
  for (const Entry& e : r.Entries(node, where)) {
    const Where at = where.Key(e.key);
    if (e.key == "target") {
      std::optional<int64_t> target = r.Int(e.value, at);
      if (target && (*target < 0 || *target > 65535)) {
        r.Fail(e.value, at, fmt::format("the port {} is out of range", *target));
      }
      port.target = static_cast<uint32_t>(target.value_or(0));
      hasTarget = target.has_value();
    } else if (e.key == "published") {
      port.published = r.String(e.value, at);
    } else if (e.key == "host_ip") {
      port.hostIp = r.String(e.value, at);
    } else if (e.key == "protocol") {
      port.protocol = r.String(e.value, at);
    } else if (e.key == "mode") {
      port.mode = r.String(e.value, at);
    }
  }
  if (r.Ok() && !hasTarget) r.Fail(node, where, "the port needs a target");
  return port;
}

// The spec is split at every colon. For example, "./data:/srv:ro,z" gives source "./data", target
// "/srv" and modes "ro,z". A source starting with '/', '.' or '~' is a bind, so that one is a
// bind; "cache:/var/cache" is a named volume. More than three parts, or an empty last part, is an
// error.
Volume readShortVolume(Reader& r, const YAML::Node& node, const Where& where) {
  Volume volume;
  std::string spec = r.String(node, where);
  std::vector<std::string_view> parts;
  std::string_view rest = spec;
  for (std::size_t colon; (colon = rest.find(':')) != std::string_view::npos;) {
    parts.push_back(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }
  parts.push_back(rest);
  if (parts.size() > 3 || parts.back().empty()) {
    r.Fail(node, where, fmt::format("invalid volume \"{}\": write source:target[:mode]", spec));
    return volume;
  }
  if (parts.size() == 1) {
    volume.type = "volume";  // an anonymous volume
    volume.target = std::string(parts[0]);
    return volume;
  }
  volume.source = std::string(parts[0]);
  volume.target = std::string(parts[1]);
  const bool path = volume.source.starts_with('/') || volume.source.starts_with('.') ||
                    volume.source.starts_with('~');
  volume.type = path ? "bind" : "volume";
  if (parts.size() == 3) {
    std::string_view modes = parts[2];
    // The comma position is capped at the string's end so that the last mode is still read; start
    // then passes the end and the loop stops. In "ro,z", only "ro" or "readonly" sets readOnly and
    // "z" is ignored.
    for (std::size_t start = 0; start <= modes.size();) {
      std::size_t comma = std::min(modes.find(',', start), modes.size());
      std::string_view mode = modes.substr(start, comma - start);
      if (mode == "ro" || mode == "readonly") volume.readOnly = true;
      start = comma + 1;
    }
  }
  return volume;
}

// Only type, source, target and read_only are read, and other keys are ignored. A read_only value
// that is not a boolean leaves readOnly false. The target is the one key that must be present.
Volume readLongVolume(Reader& r, const YAML::Node& node, const Where& where) {
  Volume volume;
  for (const Entry& e : r.Entries(node, where)) {
    const Where at = where.Key(e.key);
    if (e.key == "type") {
      volume.type = r.String(e.value, at);
    } else if (e.key == "source") {
      volume.source = r.String(e.value, at);
    } else if (e.key == "target") {
      volume.target = r.String(e.value, at);
    } else if (e.key == "read_only") {
      volume.readOnly = r.Bool(e.value, at).value_or(false);
    }
  }
  if (r.Ok() && volume.target.empty()) r.Fail(node, where, "the volume needs a target");
  return volume;
}

// Returns nullopt both when the value is not text and when ParseDuration rejects it; only the
// second case fails the reader here, with the parser's own message.
std::optional<std::chrono::nanoseconds> readDuration(Reader& r, const YAML::Node& node,
                                                     const Where& where) {
  std::optional<std::string> text = r.Text(node, where);
  if (!text) return std::nullopt;
  auto duration = ParseDuration(*text);
  if (!duration) {
    r.Fail(node, where, duration.error().Text());
    return std::nullopt;
  }
  return *duration;
}

// "host:address" or "host=address"; an IPv6 address may stand in brackets.
ExtraHost extraHost(std::string_view item) {
  // '=' is looked for first so that "db=::1" is not split inside the IPv6 address. With ':', the
  // first colon splits: "db:::1" gives host "db" and address "::1". "db=[::1]" loses its brackets.
  // With no separator, the host has no addresses.
  std::size_t split = item.find('=');
  if (split == std::string_view::npos) split = item.find(':');
  ExtraHost host;
  host.host = std::string(item.substr(0, split));
  if (split != std::string_view::npos) {
    std::string_view address = item.substr(split + 1);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
      address = address.substr(1, address.size() - 2);
    }
    host.addresses.emplace_back(address);
  }
  return host;
}

// One entry per host name, in the order the names first appear.
class HostList {
 public:
  // Adds the addresses to the host's entry, making one where the host is new.
  void Add(ExtraHost host) {
    auto [it, added] = index_.try_emplace(host.host, hosts_.size());
    if (added) return hosts_.push_back(std::move(host));
    for (std::string& a : host.addresses) hosts_[it->second].addresses.push_back(std::move(a));
  }
  // Moves the entries out; each reader below calls it once, as its last step.
  std::vector<ExtraHost> Take() { return std::move(hosts_); }

 private:
  std::vector<ExtraHost> hosts_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace

// A map item is one port and costs 1 from the shared budget. A string item goes through
// ParsePortSpec, which also sees the budget, and is charged the number of ports it yields. A
// string that failed to read stops the item before the parser's result is looked at.
std::vector<Port> ReadPorts(Reader& r, const YAML::Node& node, const Where& where,
                            std::size_t& portsLeft) {
  std::vector<Port> ports;
  forEachItem(r, node, where, [&](const YAML::Node& item, const Where& at) {
    if (item.IsMap()) {
      Port port = readLongPort(r, item, at);
      if (takePorts(r, item, at, 1, portsLeft)) ports.push_back(std::move(port));
      return;
    }
    auto parsed = ParsePortSpec(r.String(item, at), portsLeft);
    if (!r.Ok()) return;
    if (!parsed) return r.Fail(item, at, parsed.error().Text());
    if (!takePorts(r, item, at, parsed->size(), portsLeft)) return;
    std::move(parsed->begin(), parsed->end(), std::back_inserter(ports));
  });
  return ports;
}

// Map items take the long form and every other item the short form. Each volume is appended before
// the reader state is checked; forEachItem then stops after a failed one.
std::vector<Volume> ReadVolumes(Reader& r, const YAML::Node& node, const Where& where) {
  std::vector<Volume> volumes;
  forEachItem(r, node, where, [&](const YAML::Node& item, const Where& at) {
    volumes.push_back(item.IsMap() ? readLongVolume(r, item, at) : readShortVolume(r, item, at));
  });
  return volumes;
}

// A list gives names only and skips the sort. In the map form, only priority and aliases are read
// per network. The stable sort is highest priority first, and ties keep document order: a(0),
// b(10), c(0) becomes b, a, c.
std::vector<ServiceNetwork> ReadServiceNetworks(Reader& r, const YAML::Node& node,
                                                const Where& where) {
  std::vector<ServiceNetwork> networks;
  if (node.IsSequence()) {
    for (std::string& name : r.Strings(node, where)) {
      networks.emplace_back().name = std::move(name);
    }
    return networks;
  }
  for (const Entry& e : r.Entries(node, where)) {
    ServiceNetwork network;
    network.name = e.key;
    const Where at = where.Key(e.key);
    for (const Entry& setting : r.Entries(e.value, at)) {
      if (setting.key == "priority") {
        network.priority = r.Int(setting.value, at.Key("priority")).value_or(0);
      } else if (setting.key == "aliases") {
        network.aliases = r.Strings(setting.value, at.Key("aliases"));
      }
    }
    networks.push_back(std::move(network));
    if (!r.Ok()) break;
  }
  std::stable_sort(
      networks.begin(), networks.end(),
      [](const ServiceNetwork& a, const ServiceNetwork& b) { return a.priority > b.priority; });
  return networks;
}

// Both forms go through HostList, so a name given twice ends up as one entry that holds all of its
// addresses, in order.
std::vector<ExtraHost> ReadExtraHosts(Reader& r, const YAML::Node& node, const Where& where) {
  HostList hosts;
  if (node.IsSequence()) {
    for (const std::string& item : r.Strings(node, where)) hosts.Add(extraHost(item));
    return hosts.Take();
  }
  for (const Entry& e : r.Entries(node, where)) {
    ExtraHost host;
    host.host = e.key;
    host.addresses = r.Strings(e.value, where.Key(e.key), true);
    hosts.Add(std::move(host));
    if (!r.Ok()) break;
  }
  return hosts.Take();
}

// A scalar test becomes {"CMD-SHELL", line}, and an empty line leaves test unset. A list is taken
// word for word. Reading stops at the first key that fails.
HealthCheck ReadHealthCheck(Reader& r, const YAML::Node& node, const Where& where) {
  HealthCheck check;
  for (const Entry& e : r.Entries(node, where)) {
    const Where at = where.Key(e.key);
    if (e.key == "test") {
      // A single text is a shell command line, as Docker's CMD-SHELL takes it.
      if (e.value.IsScalar()) {
        std::string line = r.String(e.value, at);
        if (!line.empty()) check.test = {"CMD-SHELL", std::move(line)};
      } else {
        check.test = r.Strings(e.value, at);
      }
    } else if (e.key == "interval") {
      check.interval = readDuration(r, e.value, at);
    } else if (e.key == "timeout") {
      check.timeout = readDuration(r, e.value, at);
    } else if (e.key == "start_period") {
      check.startPeriod = readDuration(r, e.value, at);
    } else if (e.key == "start_interval") {
      check.startInterval = readDuration(r, e.value, at);
    } else if (e.key == "retries") {
      std::optional<int64_t> retries = r.Int(e.value, at);
      if (retries && *retries < 0) r.Fail(e.value, at, "retries cannot be negative");
      if (retries) check.retries = static_cast<uint64_t>(*retries);
    } else if (e.key == "disable") {
      check.disable = r.Bool(e.value, at).value_or(false);
    }
    if (!r.Ok()) break;
  }
  return check;
}

// Any level that is absent returns an empty list without failing. A path is only built for a level
// once that level has been found.
std::vector<DeviceReservation> ReadDeploy(Reader& r, const YAML::Node& node, const Where& where) {
  std::vector<DeviceReservation> devices;
  // deploy.resources.reservations.devices, each level optional. Nodes are held in optionals:
  // assigning a yaml-cpp node writes through into the tree.
  std::optional<YAML::Node> level(node);
  Where at[4] = {where, {}, {}, {}};
  const char* path[] = {"resources", "reservations", "devices"};
  for (int i = 0; i < 3; ++i) {
    std::optional<YAML::Node> next;
    for (const Entry& e : r.Entries(*level, at[i])) {
      if (e.key == path[i]) next.emplace(e.value);
    }
    if (!r.Ok() || !next) return devices;
    at[i + 1] = at[i].Key(path[i]);
    level.emplace(*next);
  }
  forEachItem(r, *level, at[3], [&](const YAML::Node& item, const Where& itemAt) {
    DeviceReservation device;
    for (const Entry& e : r.Entries(item, itemAt)) {
      const Where a = itemAt.Key(e.key);
      if (e.key == "driver") {
        device.driver = r.String(e.value, a);
      } else if (e.key == "count") {
        std::optional<std::string> count = r.Text(e.value, a);
        // "all" is checked as text first and stored as -1. Any other value must read as an
        // integer.
        device.count = count == "all" ? std::optional<int64_t>(-1) : r.Int(e.value, a);
      } else if (e.key == "device_ids") {
        device.deviceIds = r.Strings(e.value, a);
      } else if (e.key == "capabilities") {
        device.capabilities = r.Strings(e.value, a);
      } else if (e.key == "options") {
        for (const Entry& o : r.Entries(e.value, a)) {
          device.options.insert_or_assign(o.key, r.String(o.value, a.Key(o.key)));
        }
      }
    }
    devices.push_back(std::move(device));
  });
  return devices;
}

}  // namespace skyvane::compose
