#include "lib/pg/channel_listener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "lib/pg/connection.h"

namespace skyvane::pg {
namespace detail {

// One subscriber's mailbox. Notifications are news of a change, and the latest tells the
// current state: a newer one replaces one not yet taken, so a busy channel costs one payload per
// subscriber however fast it fires.
struct ListenerSlot {
  std::string channel;
  std::optional<std::string> payload;
  std::optional<Error> failure;
};

struct ListenRequest {
  std::string channel;
  std::shared_ptr<std::promise<Status>> done;
};

struct ListenerState {
  ConnParams params;
  std::chrono::milliseconds statementTimeout;
  int wakeFd = -1;

  mutable std::mutex mu;
  std::condition_variable_any changed;
  std::multimap<std::string, std::shared_ptr<ListenerSlot>> slots;
  std::size_t maxListenRequests = 1;
  std::deque<ListenRequest> listenRequests;  // at most maxListenRequests
  std::set<std::string> listening;
  bool unlistenDue = false;  // a channel may have lost its last subscriber
  bool closed = false;

  ~ListenerState() {
    if (wakeFd >= 0) ::close(wakeFd);
  }

  void Wake() const {
    std::uint64_t one = 1;
    // A full counter already means "wake up"; nothing else can go wrong with an eventfd.
    (void)!::write(wakeFd, &one, sizeof one);
  }

  // Every waiter learns that its notification may have been lost. Caller holds mu.
  void FailAll(const Error& error) {
    for (auto& [channel, slot] : slots) {
      if (!slot->failure) slot->failure = error;
    }
    listening.clear();
    changed.notify_all();
  }
};

namespace {

void drainWake(int fd) {
  std::uint64_t count;
  (void)!::read(fd, &count, sizeof count);
}

class Worker {
 public:
  explicit Worker(std::shared_ptr<ListenerState> state) : state_(std::move(state)) {}

  void Run(std::stop_token stop) {
    std::stop_callback wake(stop, [this] { state_->Wake(); });
    while (!stop.stop_requested()) {
      runCommands(stop);
      dispatch();
      if (!waitForInput(stop)) lose(Error(ErrorKind::Unavailable, "listening session lost"));
    }
    conn_.reset();
  }

 private:
  void runCommands(std::stop_token stop) {
    std::deque<ListenRequest> requests;
    std::vector<std::string> unused;
    {
      std::lock_guard lock(state_->mu);
      requests.swap(state_->listenRequests);
      if (std::exchange(state_->unlistenDue, false)) unused = unusedChannels();
    }
    for (auto& request : requests) request.done->set_value(listen(request.channel, stop));
    for (const auto& channel : unused) unlisten(channel, stop);
  }

  // Channels listened on without a subscriber. Caller holds mu.
  std::vector<std::string> unusedChannels() const {
    std::vector<std::string> unused;
    for (const auto& channel : state_->listening) {
      if (!state_->slots.contains(channel)) unused.push_back(channel);
    }
    return unused;
  }

  Status listen(const std::string& channel, std::stop_token stop) {
    if (!conn_) {
      auto opened = Connection::Open(
          state_->params, std::chrono::steady_clock::now() + std::chrono::seconds(30), stop);
      if (!opened) return std::unexpected(opened.error());
      conn_.emplace(std::move(*opened));
    }
    auto r = conn_->ExecSimple("listen " + QuoteIdentifier(channel), stop);
    if (!r) {
      if (conn_->Broken()) lose(r.error());
      return std::unexpected(r.error());
    }
    std::lock_guard lock(state_->mu);
    state_->listening.insert(channel);
    return {};
  }

  void unlisten(const std::string& channel, std::stop_token stop) {
    {
      std::lock_guard lock(state_->mu);
      // A new subscriber may have come for the channel meanwhile.
      if (state_->slots.contains(channel)) return;
      state_->listening.erase(channel);
    }
    if (!conn_) return;
    auto r = conn_->ExecSimple("unlisten " + QuoteIdentifier(channel), stop);
    if (!r && conn_->Broken()) lose(r.error());
  }

  void dispatch() {
    if (!conn_) return;
    std::vector<Notification> arrived;
    while (auto n = conn_->NextNotification()) arrived.push_back(std::move(*n));
    if (arrived.empty()) return;
    std::lock_guard lock(state_->mu);
    for (auto& n : arrived) {
      auto [first, last] = state_->slots.equal_range(n.channel);
      for (auto it = first; it != last; ++it) it->second->payload = n.payload;
    }
    state_->changed.notify_all();
  }

  // False when the session broke.
  bool waitForInput(std::stop_token stop) {
    pollfd fds[2] = {{state_->wakeFd, POLLIN, 0}, {conn_ ? conn_->Socket() : -1, POLLIN, 0}};
    {
      // A command queued while the last ones ran has already written the eventfd.
      std::lock_guard lock(state_->mu);
      if (!state_->listenRequests.empty() || state_->unlistenDue || stop.stop_requested()) {
        return true;
      }
    }
    int n = ::poll(fds, conn_ ? 2 : 1, -1);
    if (n < 0) return true;  // EINTR: look again
    if (fds[0].revents & POLLIN) drainWake(state_->wakeFd);
    if (conn_ && fds[1].revents != 0) {
      if (!conn_->ConsumeInput() || conn_->Broken()) return false;
    }
    return true;
  }

  void lose(const Error& error) {
    conn_.reset();
    std::lock_guard lock(state_->mu);
    state_->FailAll(Error("the listening session was lost", error));
  }

  std::shared_ptr<ListenerState> state_;
  std::optional<Connection> conn_;
};

}  // namespace
}  // namespace detail

Subscription::Subscription(std::shared_ptr<detail::ListenerState> state,
                           std::shared_ptr<detail::ListenerSlot> slot)
    : state_(std::move(state)), slot_(std::move(slot)) {}

Subscription::~Subscription() { release(); }

void Subscription::release() {
  if (!state_ || !slot_) return;
  std::lock_guard lock(state_->mu);
  auto [first, last] = state_->slots.equal_range(slot_->channel);
  for (auto it = first; it != last; ++it) {
    if (it->second == slot_) {
      state_->slots.erase(it);
      break;
    }
  }
  if (!state_->closed && !state_->slots.contains(slot_->channel)) {
    state_->unlistenDue = true;
    state_->Wake();
  }
  slot_.reset();
}

Result<std::optional<std::string>> Subscription::Wait(std::stop_token stop,
                                                      std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(state_->mu);
  state_->changed.wait_until(lock, stop, deadline,
                             [&] { return slot_->payload || slot_->failure; });
  if (slot_->payload) return *std::exchange(slot_->payload, std::nullopt);
  if (slot_->failure) return std::unexpected(*slot_->failure);
  return std::nullopt;
}

ChannelListener::ChannelListener(ConnParams params, std::size_t maxListenRequests,
                                 std::chrono::milliseconds statementTimeout)
    : state_(std::make_shared<detail::ListenerState>()) {
  state_->maxListenRequests = std::max<std::size_t>(maxListenRequests, 1);
  // Named, so pg_stat_activity shows which session holds the channels.
  bool named = false;
  for (auto& [key, value] : params) {
    if (key != "application_name") continue;
    if (value.empty()) value = ListenerApplicationName;
    named = true;
  }
  if (!named) params.emplace_back("application_name", std::string(ListenerApplicationName));
  state_->params =
      WithSessionLimits(std::move(params), PoolLimits{.statementTimeout = statementTimeout});
  state_->statementTimeout = statementTimeout;
  state_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state_->wakeFd < 0) {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
    return;
  }
  thread_ = std::jthread(
      [worker = detail::Worker(state_)](std::stop_token stop) mutable { worker.Run(stop); });
}

ChannelListener::~ChannelListener() {
  {
    std::lock_guard lock(state_->mu);
    state_->closed = true;
    state_->FailAll(Error(ErrorKind::Unavailable, "the listener is closed"));
    for (auto& request : state_->listenRequests) {
      request.done->set_value(Fail(ErrorKind::Unavailable, "the listener is closed"));
    }
    state_->listenRequests.clear();
  }
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

Result<Subscription> ChannelListener::Subscribe(const std::string& channel, std::stop_token stop) {
  auto slot = std::make_shared<detail::ListenerSlot>();
  slot->channel = channel;
  auto done = std::make_shared<std::promise<Status>>();
  auto confirmed = done->get_future();
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed) return Fail(ErrorKind::Unavailable, "the listener is closed");
    // A session that cannot keep up (or cannot be opened) refuses more at once instead of
    // holding every caller for the connect limit.
    if (state_->listenRequests.size() >= state_->maxListenRequests) {
      return Fail(ErrorKind::Unavailable, "listen: too many subscriptions waiting");
    }
    state_->slots.emplace(channel, slot);
    state_->listenRequests.push_back({.channel = channel, .done = std::move(done)});
    state_->Wake();
  }
  Subscription sub(state_, std::move(slot));
  // Opening the session (30 s at most) and the statement (its limit) bound the wait.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(30) + state_->statementTimeout;
  while (confirmed.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (stop.stop_requested()) return Fail(ErrorKind::Cancelled, "listen: cancelled");
    if (std::chrono::steady_clock::now() > deadline) {
      return Fail(ErrorKind::TimedOut, "listen: no answer in time");
    }
  }
  if (auto st = confirmed.get(); !st) return std::unexpected(st.error());
  return sub;
}

std::size_t ChannelListener::Subscribers() const {
  std::lock_guard lock(state_->mu);
  return state_->slots.size();
}

std::size_t ChannelListener::ListeningChannels() const {
  std::lock_guard lock(state_->mu);
  return state_->listening.size();
}

}  // namespace skyvane::pg
