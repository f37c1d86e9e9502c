#pragma once

// Bounds a streaming exchange that has no deadline of its own: the stop token it hands out
// ends the exchange when no message arrived for `idle`, when `total` has passed since the
// start, when the caller's own token ends, or when the consumer gives up (Fail). Reason tells
// which bound ended it.
//
//   StreamWatch watch(minutes(10), hours(2), stop);
//   client.SendStreamingRequest(request, lines, watch.Token());   // the consumer calls Activity()
//   if (auto why = watch.Reason()) ... report *why rather than "context canceled" ...

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "lib/error/error.h"

namespace skyvane::protocol {

class StreamWatch {
 public:
  StreamWatch(std::chrono::milliseconds idle, std::chrono::milliseconds total,
              std::stop_token outer = {});
  ~StreamWatch();
  StreamWatch(const StreamWatch&) = delete;
  StreamWatch& operator=(const StreamWatch&) = delete;

  std::stop_token Token() const { return source_.get_token(); }
  // A message arrived: the silence starts anew.
  void Activity();
  // Ends the exchange with `why`, unless it has ended already.
  void Fail(Error why);
  // Why the exchange was ended; nullopt when no bound was hit (the caller's token counts as none).
  std::optional<Error> Reason() const;

 private:
  void watch(std::stop_token stop);

  using Clock = std::chrono::steady_clock;
  const std::chrono::milliseconds idle_;
  const std::chrono::milliseconds total_;
  const Clock::time_point end_;
  std::stop_source source_;
  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  Clock::time_point lastActivity_;
  std::optional<Error> reason_;
  std::stop_callback<std::function<void()>> outer_;
  std::jthread watcher_;  // last: stopped and joined before the members above go away
};

}  // namespace skyvane::protocol
