#pragma once

// The output of one container of a group, as a snapshot and live. Nothing is stored.
//
//   auto entries = protocol::GetContainerLogs(db, server, "web", "nginx", limits, stop);
//   auto live = protocol::StreamContainerLogs(server, "web", "nginx", limits, request.stop);
//   while (auto entry = live->Entries().Receive()) ...

#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "base/database/mapper.h"
#include "base/database/models_server.h"
#include "base/protocol/container_types.h"
#include "base/protocol/entry_stream.h"
#include "base/protocol/limits.h"
#include "lib/error/error.h"

namespace skyvane::protocol {

using ContainerLogStream = EntryStream<DockerLogEntry>;

// The container's log lines in the satellite's order; nullopt when the satellite sent no
// payload. Any 2xx answer is success; an error status fails with Protocol. A failure marks the
// server offline when the network failed and online otherwise (an exchange ended by stop leaves
// the flag).
Result<std::optional<std::vector<DockerLogEntry>>> GetContainerLogs(
    database::DbMap& db, const database::Server& server, std::string_view group,
    std::string_view container, const Limits& limits, std::stop_token stop = {});

// Starts the container's live log on the server's satellite; it ends with the satellite's
// stream, with stop, or when the object goes away.
std::unique_ptr<ContainerLogStream> StreamContainerLogs(const database::Server& server,
                                                        std::string_view group,
                                                        std::string_view container,
                                                        const Limits& limits, std::stop_token stop);

}  // namespace skyvane::protocol
