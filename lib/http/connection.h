#pragma once

// Serves the requests of one accepted connection, one after the other, until it closes.

#include <string>

#include "lib/http/disconnect_watcher.h"
#include "lib/http/server.h"

namespace skyvane::http {

struct ConnectionEnv {
  const ServerOptions& options;
  const Handler& handler;
  DisconnectWatcher& watcher;
};

// fd is a connected, non-blocking socket; the caller closes it afterwards.
void ServeConnection(int fd, const std::string& remote_address, const ConnectionEnv& env);

}  // namespace skyvane::http
