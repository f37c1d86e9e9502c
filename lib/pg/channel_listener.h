#pragma once

// Many waiters, one session. A ChannelListener keeps a single session of its own (outside any
// pool) that listens on the channels its subscribers name, and hands each notification to the
// subscribers of its channel. Requests that wait minutes for a notification (a pairing dialog
// waits for the phone) then hold no pooled session, and any number of them cost one connection.
// Notifications travel through PostgreSQL, so a NOTIFY raised by another process arrives too.
//
//   ChannelListener listener(params, 256);
//   auto sub = listener.Subscribe("snr_abc", request.stop);   // listening once this returns
//   auto payload = sub->Wait(request.stop, std::chrono::minutes(10));
//
// The session is opened on the first subscription and reopened on the next one after it broke;
// a lost session fails the waits under way, since their notifications may be lost with it.
// Notifications are news that something changed: a subscriber that has not taken one yet finds
// only the latest of its channel, so a channel that fires fast costs no memory.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "lib/error/error.h"
#include "lib/pg/conninfo.h"

namespace skyvane::pg {

namespace detail {
struct ListenerState;
struct ListenerSlot;
}  // namespace detail

class Subscription {
 public:
  Subscription(Subscription&&) noexcept = default;
  Subscription& operator=(Subscription&&) = delete;
  // Stops listening on the channel unless another subscriber still waits on it.
  ~Subscription();

  // The payload of the latest notification on the channel not taken yet (waiting for one when
  // there is none); nullopt when `stop` fired or `timeout`
  // passed first; an error when the listening session was lost.
  Result<std::optional<std::string>> Wait(std::stop_token stop, std::chrono::milliseconds timeout);

 private:
  friend class ChannelListener;
  Subscription(std::shared_ptr<detail::ListenerState> state,
               std::shared_ptr<detail::ListenerSlot> slot);
  void release();

  std::shared_ptr<detail::ListenerState> state_;
  std::shared_ptr<detail::ListenerSlot> slot_;
};

// The application_name of the listening session, unless the parameters name one.
inline constexpr std::string_view ListenerApplicationName = "skyvane-channel-listener";

class ChannelListener {
 public:
  // `params` as ParseConnString gives them; at most `maxListenRequests` subscriptions wait for
  // their LISTEN at once, later ones fail as Unavailable; `statementTimeout` bounds each LISTEN
  // and UNLISTEN.
  ChannelListener(ConnParams params, std::size_t maxListenRequests,
                  std::chrono::milliseconds statementTimeout = std::chrono::seconds(10));
  // Closes the session; waits under way end with an error.
  ~ChannelListener();
  ChannelListener(const ChannelListener&) = delete;
  ChannelListener& operator=(const ChannelListener&) = delete;

  // Listens on `channel` (case-sensitive; quoted as an identifier) and returns once the server
  // confirmed it, so no notification raised afterwards is missed. Fails when the session cannot
  // be opened or the statement fails within the connect and statement limits, or when `stop`
  // fires first.
  Result<Subscription> Subscribe(const std::string& channel, std::stop_token stop = {});

  // Subscriptions alive now.
  std::size_t Subscribers() const;
  // Channels the session listens on now (confirmed by the server).
  std::size_t ListeningChannels() const;

 private:
  std::shared_ptr<detail::ListenerState> state_;
  std::jthread thread_;
};

}  // namespace skyvane::pg
