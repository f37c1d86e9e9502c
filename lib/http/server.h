#pragma once

// The HTTP/1.1 server: synchronous I/O, keep-alive, blocking handlers. A new connection waits
// without a thread until its first bytes arrive; from then on one thread serves it, also while it
// is kept alive between requests. Each request carries a stop token that fires when its client
// disconnects or the server shuts down.
//
// What a peer can hold is bounded: the number of open connections (in all and per client
// address, evicting the connection idle the longest before refusing one with 503), the time a
// request head and a request body may take, and the size of both. A body is read whole before
// the handler runs; body_limit picks a route's own limit from the request head first, so a route
// never buffers more than it accepts (see Router::MaxBodyBytes).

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
  // The largest request body of any route; larger ones are answered 413. body_limit may lower it
  // per route, never raise it. 16 MiB: the limit the server has always had, kept for routes
  // that take documents; route groups with small bodies lower it.
  std::size_t max_body_bytes = 16 * 1024 * 1024;
  std::size_t max_header_bytes = 1024 * 1024;  // larger request heads are answered 400
  // Open connections at most, in all and from one client address (an IPv4-mapped IPv6 address
  // counts as the IPv4 one). At a full cap the connection that has waited longest for a request
  // head (sent nothing whole yet, or kept alive between requests) is closed to make room; only
  // when every counted connection is serving a request is the new one answered 503 and closed,
  // without starting a thread. 1024 connections bound the server's threads and descriptors well
  // below the usual limit of the process; 256 per address leave room for a team's browsers and
  // phones behind one NAT, while one address cannot take the whole server.
  std::size_t max_connections = 1024;
  std::size_t max_connections_per_client = 256;
  // A request head must arrive whole within this time: from the connection's start for its first
  // request, from the first byte of each later one. However slowly it trickles in, it cannot hold
  // the connection longer. 10 s: a head fits in one packet; this leaves room for a slow mobile
  // link and none for a client that sends a byte every few seconds.
  std::chrono::milliseconds header_timeout{std::chrono::seconds(10)};
  // A request body must arrive whole within this time of its head (after "100 Continue" when the
  // client asked for it). A total, not a per-read limit, so one byte per period cannot hold the
  // connection forever. 60 s: a body of max_body_bytes needs about 2.2 Mbit/s; the bodies of the
  // API are far smaller.
  std::chrono::milliseconds body_timeout{std::chrono::seconds(60)};
  // A kept-alive connection waits this long for its next request to begin, and a write that makes
  // no progress for this long ends the connection. It also caps the head wait of a new
  // connection. Deadlines do not apply while a handler runs, so event streams last. 120 s: longer
  // than the browsers keep an unused connection, so the server rarely closes one under a request.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(120)};
  // Picks a request's body limit from its head before the body is read, e.g. Router::AsBodyLimit().
  // Optional; nullopt keeps max_body_bytes and a larger value is cut to it.
  BodyLimitFunc body_limit;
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
  // Accepts connections until Stop, Shutdown or a listener failure. Listens first when needed.
  // After Stop or Shutdown it returns once every connection has ended.
  Status Serve();
  // Listen, then Serve in a background thread.
  Status Start();
  // Closes the listener and every open connection, and waits for their threads.
  void Stop();
  // Ends the server in order: stops accepting, closes idle connections at once, fires the stop
  // token of every running request (event streams end), lets running requests finish within
  // grace, then closes what remains and joins every thread. A handler that ignores both its stop
  // token and its closed socket still holds this call until it returns. Not from a handler.
  void Shutdown(std::chrono::milliseconds grace);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Listens and serves until the listener fails.
Status ListenAndServe(ServerOptions options, Handler handler);

}  // namespace skyvane::http
