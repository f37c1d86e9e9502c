#pragma once

// The keys of one service that the loader reads.

#include <yaml-cpp/yaml.h>

#include <cstddef>
#include <string>

#include "lib/compose/compose.h"
#include "lib/compose/reader.h"

namespace skyvane::compose {

// Reads the service; failures land in the reader. `portsLeft` is what the document may still
// add to its ports, shared by all services.
Service ReadService(Reader& r, std::string name, const YAML::Node& node, const Where& where,
                    std::size_t& portsLeft);

// The parts with a shape of their own, in service_parts.cc.
std::vector<Port> ReadPorts(Reader& r, const YAML::Node& node, const Where& where,
                            std::size_t& portsLeft);
std::vector<Volume> ReadVolumes(Reader& r, const YAML::Node& node, const Where& where);
std::vector<ServiceNetwork> ReadServiceNetworks(Reader& r, const YAML::Node& node,
                                                const Where& where);
std::vector<ExtraHost> ReadExtraHosts(Reader& r, const YAML::Node& node, const Where& where);
HealthCheck ReadHealthCheck(Reader& r, const YAML::Node& node, const Where& where);
std::vector<DeviceReservation> ReadDeploy(Reader& r, const YAML::Node& node, const Where& where);

}  // namespace skyvane::compose
