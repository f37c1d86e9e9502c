/*
 * Reads one service mapping into a Service, dispatching each entry by its key to a reader for that
 * setting. Unknown keys are passed over. Every reader reports through the shared Reader, and the
 * loop stops after the first entry that fails, so later settings stay unread. The ports reader
 * receives the caller's running count, so the count carries across the services read with it.
 */
#include "lib/compose/service.h"

#include <fmt/format.h>

#include <utility>

#include "lib/compose/words.h"

namespace skyvane::compose {
namespace {

// "A=B" and "A" items of a list form; `=` splits at its first occurrence.
std::pair<std::string, std::optional<std::string>> assignment(std::string item) {
  std::size_t eq = item.find('=');
  if (eq == std::string::npos) return {std::move(item), std::nullopt};
  // Only the first = splits: "A=B=C" gives key A and value "B=C". "A" gives nullopt, which stays
  // distinct from "A=", whose value is empty text.
  return {item.substr(0, eq), item.substr(eq + 1)};
}

// environment and labels: a mapping, or a list of "KEY=value" items.
std::map<std::string, std::optional<std::string>> readAssignments(Reader& r, const YAML::Node& node,
                                                                  const Where& where) {
  std::map<std::string, std::optional<std::string>> out;
  if (node.IsSequence()) {
    std::size_t i = 0;
    for (const auto& item : node) {
      const Where at = where.Index(i++);
      auto [key, value] = assignment(r.String(item, at));
      // In list form, a repeated key keeps its last value.
      out.insert_or_assign(std::move(key), std::move(value));
      if (!r.Ok()) break;
    }
    return out;
  }
  for (Entry& e : r.Entries(node, where)) {
    // In mapping form, a null value stays nullopt, just as a bare "A" does in list form.
    out.insert_or_assign(e.key, r.Text(e.value, where.Key(e.key)));
    if (!r.Ok()) break;
  }
  return out;
}

std::optional<std::vector<std::string>> readCommand(Reader& r, const YAML::Node& node,
                                                    const Where& where) {
  if (Reader::IsNull(node)) return std::nullopt;
  // A list is taken item by item as written. A string is split by SplitWords, and its failure is
  // reported at this node.
  if (node.IsSequence()) return r.Strings(node, where);
  std::optional<std::string> line = r.Text(node, where);
  if (!line) return std::nullopt;
  auto words = SplitWords(*line);
  if (!words) {
    r.Fail(node, where, words.error().Text());
    return std::nullopt;
  }
  return std::move(*words);
}

}  // namespace

Service ReadService(Reader& r, std::string name, const YAML::Node& node, const Where& where,
                    std::size_t& portsLeft) {
  Service s;
  s.name = std::move(name);
  if (!node.IsMap()) {
    r.Fail(node, where,
           fmt::format("a service is a mapping of its settings, found {}", Shape(node)));
    return s;
  }
  for (const Entry& e : r.Entries(node, where)) {
    const Where at = where.Key(e.key);
    const std::string& k = e.key;
    if (k == "image") {
      s.image = r.String(e.value, at);
    } else if (k == "restart") {
      s.restart = r.String(e.value, at);
    } else if (k == "command") {
      s.command = readCommand(r, e.value, at);
    } else if (k == "ports") {
      s.ports = ReadPorts(r, e.value, at, portsLeft);
    } else if (k == "environment") {
      s.environment = readAssignments(r, e.value, at);
    } else if (k == "labels") {
      for (auto& [key, value] : readAssignments(r, e.value, at)) {
        // Labels make no difference between a missing value and empty text: both become "".
        s.labels.insert_or_assign(key, value.value_or(std::string()));
      }
    } else if (k == "networks") {
      s.networks = ReadServiceNetworks(r, e.value, at);
    } else if (k == "volumes") {
      s.volumes = ReadVolumes(r, e.value, at);
    } else if (k == "extra_hosts") {
      s.extraHosts = ReadExtraHosts(r, e.value, at);
    } else if (k == "healthcheck") {
      // A null healthcheck leaves the field unset instead of reading it as an empty one.
      if (!Reader::IsNull(e.value)) s.healthcheck = ReadHealthCheck(r, e.value, at);
    } else if (k == "deploy") {
      s.deviceReservations = ReadDeploy(r, e.value, at);
    }
    if (!r.Ok()) break;
  }
  return s;
}

}  // namespace skyvane::compose
