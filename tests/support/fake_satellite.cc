/*
 * Serves a line-based protocol on a loopback TCP socket. An acceptor thread starts one thread per
 * connection; that thread reads the request up to the client's half-close, parses it, takes a
 * scripted Reply, records the request and writes the reply. The scripts, received requests, open
 * descriptors, peersClosed_ and stopping_ all sit under mu_, and changed_ wakes both waiting tests
 * and holding or repeating writers. Stop sets stopping_ and shuts every socket down to unblock
 * accept, reads and writes, then joins the acceptor before the connection threads. Helpers at the
 * end make stalled, refusing and IPv6 listeners.
 */
#include "tests/support/fake_satellite.h"

#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

namespace skyvane::testing {
namespace {

using namespace std::chrono_literals;

// A client that never half-closes must not hold a connection thread forever.
constexpr auto kRequestReadLimit = 5s;
// How often a holding connection wakes to check stopping_ and, when probing, to write.
constexpr auto kProbeInterval = 20ms;

// Expects a request line, an optional "Token: " line, then an empty line and one payload line; CR
// is not stripped. Example: "A\nToken: t\n\n{}\n" gives requestLine "A", token "t" and payload
// "{}". A second line without the prefix is still consumed.
ReceivedRequest parseRequest(std::string raw) {
  ReceivedRequest request;
  std::string_view rest = raw;
  auto takeLine = [&rest] {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    return std::string(line);
  };
  request.requestLine = takeLine();
  std::string tokenLine = takeLine();
  constexpr std::string_view tokenPrefix = "Token: ";
  if (tokenLine.starts_with(tokenPrefix)) request.token = tokenLine.substr(tokenPrefix.size());
  if (rest.starts_with('\n')) {
    rest.remove_prefix(1);
    request.payload = takeLine();
  }
  request.raw = std::move(raw);
  return request;
}

// Reads until the client's half-close, the time limit or an error.
std::string readRequest(int fd) {
  std::string raw;
  const auto deadline = std::chrono::steady_clock::now() + kRequestReadLimit;
  char buf[4096];
  for (;;) {
    // Each poll waits only for the time left, so the whole read takes at most kRequestReadLimit. A
    // poll timeout or error, and a recv of 0 at half-close or an error, all end the read with what
    // has arrived.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
  }
  return raw;
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising a signal.
    // EINTR retries; any other failure, or a zero return, gives false.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A listening socket on address:0, or the reason it could not be made.
Result<int> listenOn(const std::string& address) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICHOST requires a literal address, and service "0" lets the kernel choose the port.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
  addrinfo* info = nullptr;
  if (int rc = ::getaddrinfo(address.c_str(), "0", &hints, &info); rc != 0) {
    return Fail(fmt::format("resolve {}: {}", address, ::gai_strerror(rc)));
  }
  const int fd = ::socket(info->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool ok =
      fd >= 0 && ::bind(fd, info->ai_addr, info->ai_addrlen) == 0 && ::listen(fd, 64) == 0;
  // errno is saved before freeaddrinfo and close can change it.
  const int err = errno;
  ::freeaddrinfo(info);
  if (!ok) {
    if (fd >= 0) ::close(fd);
    return Fail(fmt::format("listen on {}: {}", address, std::strerror(err)));
  }
  return fd;
}

// Reads back the port the kernel picked, for either address family.
int boundPort(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

}  // namespace

// Example: Plain(204, "OK") gives "204 OK\n"; a body adds itself and one more LF.
Reply Reply::Plain(int code, std::string_view word, std::string_view body) {
  std::string bytes = fmt::format("{} {}\n", code, word);
  if (!body.empty()) bytes += fmt::format("{}\n", body);
  return Raw(std::move(bytes));
}

Reply Reply::Json(int code, std::string_view word, const nlohmann::json& body) {
  return Plain(code, word, body.dump());
}

Reply Reply::Lines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\n";
  return Raw(std::move(bytes));
}

// Example: Stream({"m"}) gives "202 STREAM\n\n\n203 STREAMING\n\nm\n\n201 FIN\n".
Reply Reply::Stream(const std::vector<std::string>& messages) {
  std::vector<std::string> lines{"202 STREAM", "", ""};
  for (const std::string& message : messages) {
    lines.insert(lines.end(), {"203 STREAMING", "", message});
  }
  lines.insert(lines.end(), {"", "201 FIN"});
  return Lines(lines);
}

Reply Reply::Raw(std::string bytes) {
  Reply reply;
  reply.bytes = std::move(bytes);
  return reply;
}

// An empty Reply writes nothing and does not hold, so serve closes the connection right after
// reading.
Reply Reply::CloseAtOnce() { return Reply{}; }

Reply Reply::Silence() {
  Reply reply;
  reply.hold = true;
  return reply;
}

// The filler goes between bytes and tail; tail stays empty here, so the line never ends.
Reply Reply::EnormousLine(std::string prefix, std::size_t bytes) {
  Reply reply = Raw(std::move(prefix));
  reply.fillerBytes = bytes;
  return reply;
}

// A filler of the largest size_t cannot be sent in full, so writing ends only when a send fails,
// at the latest when Stop shuts the socket down.
Reply Reply::EndlessLine(std::string prefix) {
  return EnormousLine(std::move(prefix), std::numeric_limits<std::size_t>::max());
}

// repeatEvery stays 0, so writeRepeatedly sends without waiting.
Reply Reply::Flood(std::string prefix, std::size_t lineBytes) {
  Reply reply = Raw(std::move(prefix));
  reply.repeat = std::string(lineBytes, 'f') + "\n";
  return reply;
}

Reply Reply::Trickle(std::string prefix, std::string_view line, std::chrono::milliseconds period) {
  Reply reply = Raw(std::move(prefix));
  reply.repeat = fmt::format("{}\n", line);
  reply.repeatEvery = period;
  return reply;
}

// The acceptor gets a raw pointer and starts after construction; the destructor's Stop joins it
// before the object is destroyed.
Result<std::unique_ptr<FakeSatellite>> FakeSatellite::Start(std::string bindAddress) {
  Result<int> fd = listenOn(bindAddress);
  if (!fd) return std::unexpected(fd.error());
  const int port = boundPort(*fd);
  // Plain new, because the constructor is private.
  std::unique_ptr<FakeSatellite> fake(new FakeSatellite(*fd, std::move(bindAddress), port));
  fake->acceptor_ = std::thread([raw = fake.get()] { raw->acceptLoop(); });
  return fake;
}

FakeSatellite::FakeSatellite(int listenFd, std::string host, int port)
    : listenFd_(listenFd), host_(std::move(host)), port_(port), default_(Reply::Plain(204, "OK")) {}

// Stop runs first because the acceptor may still be blocked in accept4 on listenFd_.
FakeSatellite::~FakeSatellite() {
  Stop();
  ::close(listenFd_);
}

void FakeSatellite::Next(Reply reply) {
  std::lock_guard lock(mu_);
  queued_.push_back(std::move(reply));
}

void FakeSatellite::On(std::string requestLine, Reply reply) {
  std::lock_guard lock(mu_);
  byLine_[std::move(requestLine)] = std::move(reply);
}

void FakeSatellite::SetDefault(Reply reply) {
  std::lock_guard lock(mu_);
  default_ = std::move(reply);
}

std::vector<ReceivedRequest> FakeSatellite::Requests() const {
  std::lock_guard lock(mu_);
  return received_;
}

bool FakeSatellite::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return received_.size() >= n; });
}

bool FakeSatellite::WaitForPeerClosed(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return peersClosed_ > 0; });
}

bool FakeSatellite::WaitForPeersClosed(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return peersClosed_ >= n; });
}

void FakeSatellite::Stop() {
  {
    std::lock_guard lock(mu_);
    // A second call returns at once, so the destructor can call Stop after a test already did.
    if (stopping_) return;
    stopping_ = true;
    // Wakes accept() and every read, write and hold of the connection threads.
    ::shutdown(listenFd_, SHUT_RDWR);
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    changed_.notify_all();
  }
  // Joined outside the lock, because the acceptor and the connection threads need mu_ to finish.
  if (acceptor_.joinable()) acceptor_.join();
  // No thread is added once the acceptor has ended.
  for (std::thread& t : connections_) t.join();
}

void FakeSatellite::acceptLoop() {
  for (;;) {
    // accept4 runs without the lock, so Stop can take mu_ and shut the socket down to wake it.
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mu_);
    if (fd < 0) {
      // EINTR and ECONNABORTED retry; after Stop, or on any other error, the loop ends.
      if (stopping_ || (errno != EINTR && errno != ECONNABORTED)) return;
      continue;
    }
    // Stop has already shut down every socket in open_, so a connection accepted now would not be
    // woken; it is closed instead of served.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_.insert(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeSatellite::serve(int fd) {
  // The reply is taken before the request is recorded, so once WaitForRequests returns, a queued
  // reply for that request is already used up.
  ReceivedRequest request = parseRequest(readRequest(fd));
  const Reply reply = replyFor(request.requestLine);
  {
    std::lock_guard lock(mu_);
    received_.push_back(std::move(request));
    changed_.notify_all();
  }
  // writeReply returns false whenever repeat is set, so only a reply without repeat, written in
  // full, goes on to hold.
  if (writeReply(fd, reply) && reply.hold) hold(fd, reply.probe);
  std::lock_guard lock(mu_);
  // The descriptor leaves open_ under mu_ before it is closed, so Stop never shuts down a number
  // the system may have handed out again.
  open_.erase(fd);
  ::close(fd);
}

Reply FakeSatellite::replyFor(const std::string& requestLine) {
  std::lock_guard lock(mu_);
  // A queued reply is moved out and used once; a byLine_ or default reply is copied, so it answers
  // every match.
  if (!queued_.empty()) {
    Reply reply = std::move(queued_.front());
    queued_.pop_front();
    return reply;
  }
  if (auto it = byLine_.find(requestLine); it != byLine_.end()) return it->second;
  return default_;
}

bool FakeSatellite::writeReply(int fd, const Reply& reply) {
  if (!sendAll(fd, reply.bytes)) return false;
  // Filler goes out in chunks of at most 64 KiB from one buffer, so a huge fillerBytes needs no
  // huge allocation. Example: 150000 bytes go as 65536, 65536 and 18928.
  const std::string filler(std::min<std::size_t>(reply.fillerBytes, 64 * 1024), 'x');
  for (std::size_t left = reply.fillerBytes; left > 0;) {
    const std::size_t n = std::min(left, filler.size());
    if (!sendAll(fd, std::string_view(filler).substr(0, n))) return false;
    left -= n;
  }
  if (!sendAll(fd, reply.tail)) return false;
  return reply.repeat.empty() || writeRepeatedly(fd, reply);
}

// Ends when the peer goes away (a write fails) or the fake stops; false either way.
bool FakeSatellite::writeRepeatedly(int fd, const Reply& reply) {
  for (;;) {
    // The wait ends early when Stop sets stopping_.
    if (reply.repeatEvery > 0ms) {
      std::unique_lock lock(mu_);
      changed_.wait_for(lock, reply.repeatEvery, [&] { return stopping_; });
    }
    {
      std::lock_guard lock(mu_);
      if (stopping_) return false;
    }
    if (!sendAll(fd, reply.repeat)) {
      std::lock_guard lock(mu_);
      // A send that fails after Stop comes from Stop's own shutdown, not from the peer, so it is
      // not counted.
      if (!stopping_) ++peersClosed_;
      changed_.notify_all();
      return false;
    }
  }
}

// Without probe, the thread only waits until Stop. With probe, it writes a newline every
// kProbeInterval with mu_ released, so a blocked send never keeps Stop from taking the lock.
void FakeSatellite::hold(int fd, bool probe) {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    changed_.wait_for(lock, kProbeInterval);
    if (!probe || stopping_) continue;
    // Once the peer has closed, the first write draws a reset and a later one fails.
    lock.unlock();
    const bool sent = sendAll(fd, "\n");
    lock.lock();
    if (!sent) {
      ++peersClosed_;
      changed_.notify_all();
      return;
    }
  }
}

// Listens, shrinks the backlog, then starts four handshakes that are never accepted, so the queue
// is full and later connection attempts get no answer.
Result<std::unique_ptr<StalledListener>> StalledListener::Start() {
  Result<int> fd = listenOn("127.0.0.1");
  if (!fd) return std::unexpected(fd.error());
  // A backlog of 0 still queues one connection; a few fillers leave no room for more.
  ::listen(*fd, 0);
  std::unique_ptr<StalledListener> listener(new StalledListener(*fd, boundPort(*fd)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(listener->port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, so connect returns at once instead of waiting for the handshake. A failed
    // socket call only leaves fewer fillers.
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (filler < 0) break;
    ::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listener->fillers_.push_back(filler);
  }
  std::this_thread::sleep_for(50ms);  // let the fillers' handshakes land in the queue
  return listener;
}

StalledListener::~StalledListener() {
  for (int fd : fillers_) ::close(fd);
  ::close(listenFd_);
}

// Binds a listener and closes it at once, so nothing listens on the returned port.
int RefusingPort() {
  Result<int> fd = listenOn("127.0.0.1");
  if (!fd) return 1;  // port 1 is privileged and, in a test environment, closed
  const int port = boundPort(*fd);
  ::close(*fd);
  return port;
}

// Decided by actually listening on ::1 and closing the socket at once.
bool Ipv6LoopbackAvailable() {
  Result<int> fd = listenOn("::1");
  if (!fd) return false;
  ::close(*fd);
  return true;
}

}  // namespace skyvane::testing
