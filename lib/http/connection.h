#pragma once

// Serves the requests of one accepted connection, one after the other, until it closes.

#include <string>

#include "lib/http/connection_table.h"
#include "lib/http/disconnect_watcher.h"
#include "lib/http/server.h"

namespace skyvane::http {

struct ConnectionEnv {
  const ServerOptions& options;
  const Handler& handler;
  DisconnectWatcher& watcher;
};

// fd is a connected, non-blocking socket; the caller closes it afterwards. The connection marks
// itself idle or busy in slot and ends when the table has ended it.
void ServeConnection(int fd, const std::string& remote_address, ConnectionSlot& slot,
                     const ConnectionEnv& env);

}  // namespace skyvane::http
