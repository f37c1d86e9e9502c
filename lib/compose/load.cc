// The compose document as a whole: limits first, then the tree, then services and networks.

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <optional>

#include "lib/compose/compose.h"
#include "lib/compose/limits.h"
#include "lib/compose/reader.h"
#include "lib/compose/service.h"

namespace skyvane::compose {
namespace {

// Only driver, name and external are read, and other keys pass without error. The `name` key fills
// dockerName, kept apart from network.name, which is the key the network is listed under.
Network readNetwork(Reader& r, std::string name, const YAML::Node& node, const Where& where) {
  Network network;
  network.name = std::move(name);
  for (const Entry& e : r.Entries(node, where)) {
    const Where at = where.Key(e.key);
    if (e.key == "driver") {
      network.driver = r.String(e.value, at);
    } else if (e.key == "name") {
      network.dockerName = r.String(e.value, at);
    } else if (e.key == "external") {
      // `external: {name: x}` is the older way of naming an external network.
      if (e.value.IsMap()) {
        network.external = true;
        for (const Entry& old : r.Entries(e.value, at)) {
          if (old.key == "name") network.dockerName = r.String(old.value, at.Key("name"));
        }
      } else {
        // A null external gives nullopt from Bool, so it reads as false.
        network.external = r.Bool(e.value, at).value_or(false);
      }
    }
  }
  return network;
}

Project readProject(Reader& r, const YAML::Node& root) {
  Project project;
  const Where top;
  if (!root.IsMap()) {
    r.Fail(root, top,
           fmt::format("a compose file is a mapping with a services key, found {}", Shape(root)));
    return project;
  }
  // Optional, not assigned: assigning a yaml-cpp node writes through into the tree.
  std::optional<YAML::Node> services;
  std::optional<YAML::Node> networks;
  for (const Entry& e : r.Entries(root, top)) {
    if (e.key == "services") services.emplace(e.value);
    if (e.key == "networks") networks.emplace(e.value);
  }
  // A failure among the top-level keys, such as a repeated key, stops here before any service is
  // read.
  if (!r.Ok()) return project;
  if (!services) {
    r.Fail(root, top, "the services key is missing: a compose file lists its containers there");
    return project;
  }
  const Where servicesAt = top.Key("services");
  // This one count is passed by reference to every ReadService call, so it carries from one
  // service to the next.
  std::size_t portsLeft = r.limits().maxPorts;
  for (const Entry& e : r.Entries(*services, servicesAt)) {
    project.services.push_back(ReadService(r, e.key, e.value, servicesAt.Key(e.key), portsLeft));
    // Stops at the first failing service, whose failure is the one Reader kept.
    if (!r.Ok()) return project;
  }
  if (!networks) return project;
  const Where networksAt = top.Key("networks");
  for (const Entry& e : r.Entries(*networks, networksAt)) {
    project.networks.push_back(readNetwork(r, e.key, e.value, networksAt.Key(e.key)));
    if (!r.Ok()) return project;
  }
  return project;
}

}  // namespace

std::string LoadError::Text() const {
  std::string text;
  if (line > 0) text = fmt::format("line {}, column {}: ", line, column);
  if (!path.empty()) text += path + ": ";
  return text + message;
}

std::expected<Project, LoadError> Load(std::string_view document, const Options& options) {
  // The event-level check runs first, so yaml-cpp builds no tree for a document that is over the
  // limits or holds a cyclic alias.
  if (auto failure = CheckLimits(document, options.limits)) return std::unexpected(*failure);
  std::optional<YAML::Node> root;
  try {
    root.emplace(YAML::Load(std::string(document)));
  } catch (const YAML::Exception& e) {
    // The first reading accepted the document, so this is a point where the two readers differ.
    return std::unexpected(LoadError::At(e.mark.line + 1, e.mark.column + 1, "YAML: " + e.msg));
  }
  // An empty or null-only document is refused here with its own message, before readProject would
  // call it a non-mapping.
  if (Reader::IsNull(*root)) return std::unexpected(LoadError::Whole("the document is empty"));
  Reader reader(options);
  Project project = readProject(reader, *root);
  if (!reader.Ok()) return std::unexpected(reader.Failure());
  return project;
}

}  // namespace skyvane::compose
