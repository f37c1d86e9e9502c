#pragma once

// Helpers for tests over real loopback sockets: a server on a free port, and a raw connection
// that sends exact bytes and reads answers back.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/http/server.h"

namespace skyvane::http::testing {

// A server on 127.0.0.1 and a port of the system's choice, stopped at the end of the scope.
class TestServer {
 public:
  explicit TestServer(Handler handler, ServerOptions options = {});
  int Port() const { return server_.Port(); }
  std::string Url(std::string_view path) const;

 private:
  static ServerOptions withLoopback(ServerOptions options);
  Server server_;
};

struct RawResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool chunked = false;

  std::string Header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class RawConnection {
 public:
  // source_ip binds the client's end, e.g. "127.0.0.2" to act as another client address.
  explicit RawConnection(int port, const char* source_ip = nullptr);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  void Send(std::string_view bytes);
  // One answer: head, then a body framed by Content-Length or chunks. nullopt when the connection
  // ended or nothing came within the limit. head_only reads no body (answers to HEAD).
  std::optional<RawResponse> Read(bool head_only = false,
                                  std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Reads until the peer closes; false if it stays open past the limit.
  bool WaitClosed(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Reads exactly until text has arrived (within the limit).
  bool ReadUntil(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(10));
  void Close();

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  std::optional<std::string> line(std::chrono::steady_clock::time_point deadline);
  bool need(std::size_t n, std::chrono::steady_clock::time_point deadline);

  int fd_ = -1;
  std::string buffer_;
};

}  // namespace skyvane::http::testing
