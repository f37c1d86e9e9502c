#pragma once

// An ntfy server on loopback for tests: it records every publish request and answers with the
// status and body it was given, or never answers until the client gives up.
//
//   FakeNtfy ntfy;
//   ntfy::Client client(ntfy::Options{.server = ntfy.Url(), .topic = "alerts"});
//   ... publish ...
//   auto received = ntfy.WaitForRequests(1);

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace skyvane::http {
class Server;
}

namespace skyvane::testing {

struct NtfyRequest {
  std::string method;
  std::string target;
  std::string contentType;
  std::string authorization;
  std::string body;
};

class FakeNtfy {
 public:
  FakeNtfy();  // listens on 127.0.0.1 at a free port
  ~FakeNtfy();
  FakeNtfy(const FakeNtfy&) = delete;
  FakeNtfy& operator=(const FakeNtfy&) = delete;

  // "http://127.0.0.1:<port>/"
  std::string Url() const;

  // The answer to every later request; by default 200 with a message record.
  void Answer(int status, std::string body);
  // Later requests get no answer until Release or until their client goes away.
  void Hang();
  void Release();

  std::vector<NtfyRequest> Requests() const;
  // Waits (at most 30 s) until at least count requests have arrived.
  std::vector<NtfyRequest> WaitForRequests(size_t count) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any changed_;
  std::vector<NtfyRequest> requests_;
  int status_ = 200;
  std::string body_ = R"({"id":"x1","time":1,"event":"message","topic":"alerts"})";
  bool hang_ = false;
  std::unique_ptr<http::Server> server_;
};

}  // namespace skyvane::testing
