#include "lib/pg/channel_listener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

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
#include <vector>

#include "lib/pg/connection.h"

namespace skyvane::pg {
namespace detail {

struct ListenerSlot {
  std::string channel;
  std::deque<std::string> payloads;
  std::optional<Error> failure;
};

struct ListenerCommand {
  bool listen = true;  // else unlisten
  std::string channel;
  std::shared_ptr<std::promise<Status>> done;  // listen only
};

struct ListenerState {
  ConnParams params;
  std::chrono::milliseconds statementTimeout;
  int wakeFd = -1;

  mutable std::mutex mu;
  std::condition_variable_any changed;
  std::multimap<std::string, std::shared_ptr<ListenerSlot>> slots;
  std::deque<ListenerCommand> commands;
  std::set<std::string> listening;
  bool closed = false;

  ~ListenerState() {
    if (wakeFd >= 0) ::close(wakeFd);
  }

  void Wake() const {
    std::uint64_t one = 1;
    // A full counter already means "wake up"; nothing else can go wrong with an eventfd.
    (void)!::write(wakeFd, &one, sizeof one);
  }

  void Enqueue(ListenerCommand command) {
    commands.push_back(std::move(command));
    Wake();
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
    std::deque<ListenerCommand> commands;
    {
      std::lock_guard lock(state_->mu);
      commands.swap(state_->commands);
    }
    for (auto& c : commands) {
      if (c.listen) {
        Status st = listen(c.channel, stop);
        c.done->set_value(st);
      } else {
        unlisten(c.channel, stop);
      }
    }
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
      for (auto it = first; it != last; ++it) it->second->payloads.push_back(n.payload);
    }
    state_->changed.notify_all();
  }

  // False when the session broke.
  bool waitForInput(std::stop_token stop) {
    pollfd fds[2] = {{state_->wakeFd, POLLIN, 0}, {conn_ ? conn_->Socket() : -1, POLLIN, 0}};
    {
      // A command queued while the last ones ran has already written the eventfd.
      std::lock_guard lock(state_->mu);
      if (!state_->commands.empty() || stop.stop_requested()) return true;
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
    state_->Enqueue({.listen = false, .channel = slot_->channel, .done = nullptr});
  }
  slot_.reset();
}

Result<std::optional<std::string>> Subscription::Wait(std::stop_token stop,
                                                      std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(state_->mu);
  state_->changed.wait_until(lock, stop, deadline,
                             [&] { return !slot_->payloads.empty() || slot_->failure; });
  if (!slot_->payloads.empty()) {
    std::string payload = std::move(slot_->payloads.front());
    slot_->payloads.pop_front();
    return payload;
  }
  if (slot_->failure) return std::unexpected(*slot_->failure);
  return std::nullopt;
}

ChannelListener::ChannelListener(ConnParams params, std::chrono::milliseconds statementTimeout)
    : state_(std::make_shared<detail::ListenerState>()) {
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
    for (auto& c : state_->commands) {
      if (c.done) c.done->set_value(Fail(ErrorKind::Unavailable, "the listener is closed"));
    }
    state_->commands.clear();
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
    state_->slots.emplace(channel, slot);
    state_->Enqueue({.listen = true, .channel = channel, .done = std::move(done)});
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
