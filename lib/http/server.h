#pragma once

// The HTTP/1.1 server: one thread per connection, synchronous I/O, keep-alive, blocking handlers.
// Each request carries a stop token that fires when its client disconnects.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/error/error.h"
#include "lib/http/response_writer.h"

namespace skyvane::http {

struct ServerOptions {
  std::string address = ":8090";  // "host:port" or ":port" (every address); port 0 picks one
  std::size_t max_body_bytes = 16 * 1024 * 1024;  // larger bodies are answered 413
  std::size_t max_header_bytes = 1024 * 1024;     // larger request heads are answered 400
  // A connection that does not deliver a complete request head within this time is closed; a
  // body or a write that makes no progress for this long ends the connection as well. It does
  // not apply while a handler runs, so event streams last.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(120)};
  // Receives the server's own failures (a handler that threw, an accept error). Optional.
  std::function<void(std::string_view)> error_log;
};

class Server {
 public:
  Server(ServerOptions options, Handler handler);
  ~Server();  // Stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listener; afterwards Port() names the bound port.
  Status Listen();
  int Port() const;
  // Accepts connections until Stop or a listener failure. Listens first when needed.
  Status Serve();
  // Listen, then Serve in a background thread.
  Status Start();
  // Closes the listener and every open connection, and waits for their threads.
  void Stop();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Listens and serves until the listener fails.
Status ListenAndServe(ServerOptions options, Handler handler);

}  // namespace skyvane::http
