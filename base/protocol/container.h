#pragma once

// Container groups through a server's satellite: create, reconfigure, start, stop, restart,
// pull, status and delete. Names and definitions travel as JSON in the payload, so no name can
// add lines to a request. None of these touch the server's online flag.
//
//   if (auto sent = protocol::StartContainerGroup(server, "web", limits, stop); !sent) ...

#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "base/database/models_container.h"
#include "base/database/models_server.h"
#include "base/protocol/container_types.h"
#include "base/protocol/limits.h"
#include "lib/error/error.h"

namespace skyvane::protocol {

// Each succeeds on 204 only. Any other status fails with Protocol and a text such as
// "failed to create group web: ERROR" (the group's name, then the satellite's status text); a
// failure to connect, send, read or decode is returned as it is.
Status CreateContainerGroup(const database::Server& server,
                            const database::DatabaseContainerGroup& group, const Limits& limits,
                            std::stop_token stop = {});
Status ReconfigureContainerGroup(const database::Server& server,
                                 const database::DatabaseContainerGroup& group,
                                 const Limits& limits, std::stop_token stop = {});
Status StartContainerGroup(const database::Server& server, std::string_view name,
                           const Limits& limits, std::stop_token stop = {});
Status StopContainerGroup(const database::Server& server, std::string_view name,
                          const Limits& limits, std::stop_token stop = {});
Status RestartContainerGroup(const database::Server& server, std::string_view name,
                             const Limits& limits, std::stop_token stop = {});
// Pulls the group's images and recreates what changed (the route ending in /pull).
Status UpdateContainerGroup(const database::Server& server, std::string_view name,
                            const Limits& limits, std::stop_token stop = {});
Status DeleteContainerGroup(const database::Server& server, std::string_view name,
                            const Limits& limits, std::stop_token stop = {});

// The group's containers as the satellite reports them, on 200 only; nullopt when the answer
// had no payload.
Result<std::optional<std::vector<ContainerGroupStatusResult>>> ContainerGroupStatus(
    const database::Server& server, std::string_view name, const Limits& limits,
    std::stop_token stop = {});

}  // namespace skyvane::protocol
