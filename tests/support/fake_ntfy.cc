/*
 * Stands in for an ntfy server on a loopback HTTP port. Each request is recorded with its method,
 * target, content type, authorization and body, and waiters are woken. While Hang is on, the
 * handler then waits for Release or a server stop before answering with the status and body set by
 * Answer. WaitForRequests waits at most 30 seconds for the count and returns whatever has arrived.
 */
#include "tests/support/fake_ntfy.h"

#include <fmt/format.h>

#include <stdexcept>

#include "lib/http/server.h"

namespace skyvane::testing {

FakeNtfy::FakeNtfy() {
  http::ServerOptions options;
  options.address = "127.0.0.1:0";
  server_ = std::make_unique<http::Server>(
      std::move(options), [this](http::Request& r, http::ResponseWriter& w) {
        std::unique_lock lock(mu_);
        requests_.push_back(
            {r.method, r.target, r.Header("Content-Type"), r.Header("Authorization"), r.body});
        changed_.notify_all();
        changed_.wait(lock, r.stop, [&] { return !hang_; });
        // A request cut short by a server stop gets no response written.
        if (r.stop.stop_requested()) return;
        w.Header().Set("Content-Type", "application/json");
        w.WriteHeader(status_);
        w.Write(body_);
      });
  if (!server_->Start()) throw std::runtime_error("fake ntfy cannot listen");
}

FakeNtfy::~FakeNtfy() {
  Release();
  server_->Stop();
}

std::string FakeNtfy::Url() const { return fmt::format("http://127.0.0.1:{}/", server_->Port()); }

void FakeNtfy::Answer(int status, std::string body) {
  std::lock_guard lock(mu_);
  status_ = status;
  body_ = std::move(body);
}

void FakeNtfy::Hang() {
  std::lock_guard lock(mu_);
  hang_ = true;
}

void FakeNtfy::Release() {
  std::lock_guard lock(mu_);
  hang_ = false;
  changed_.notify_all();
}

std::vector<NtfyRequest> FakeNtfy::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<NtfyRequest> FakeNtfy::WaitForRequests(size_t count) const {
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, std::chrono::seconds(30), [&] { return requests_.size() >= count; });
  return requests_;
}

}  // namespace skyvane::testing
