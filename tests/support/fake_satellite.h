#pragma once

// A scriptable satellite on loopback for tests: it accepts protocol connections, records every
// request it receives, and answers each one as scripted, including the ways a broken or hostile
// satellite answers (garbage, a truncated answer, an enormous line, silence, closing at once).
//
//   auto fake = FakeSatellite::Start();
//   (*fake)->On("SYSMGMT REBOOT V2", Reply::Plain(204, "OK"));
//   ... dial (*fake)->Host() and (*fake)->Port() ...
//   EXPECT_EQ((*fake)->Requests()[0].token, "secret");

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/error/error.h"

namespace skyvane::testing {

// One request as the fake read it, up to the client's half-close.
struct ReceivedRequest {
  std::string raw;          // every byte received
  std::string requestLine;  // "SYSMGMT REBOOT V2"
  std::string token;        // the text after "Token: "
  std::string payload;      // the JSON text, empty when the request had none
};

// What the fake writes for one request: bytes, then fillerBytes of 'x' without a line break,
// then tail, then repeat again and again (every repeatEvery, or as fast as the peer reads) until
// the peer goes away; afterwards it closes the connection, or holds it open when hold is set.
struct Reply {
  std::string bytes;
  std::size_t fillerBytes = 0;
  std::string tail;
  std::string repeat;
  std::chrono::milliseconds repeatEvery{0};
  bool hold = false;
  // While holding, write an empty line now and then, so a peer that left is noticed.
  bool probe = false;

  // A status line "<code> <word>" and the body as given (may span lines).
  static Reply Plain(int code, std::string_view word, std::string_view body = "");
  // A status line and the body as one compact JSON line.
  static Reply Json(int code, std::string_view word, const nlohmann::json& body);
  // Each line followed by LF, exactly as given.
  static Reply Lines(const std::vector<std::string>& lines);
  // A well-formed streaming answer: "202 STREAM", two empty lines, one block per message
  // ("203 STREAMING", an empty separator, the message), an empty line and "201 FIN".
  static Reply Stream(const std::vector<std::string>& messages);
  static Reply Raw(std::string bytes);
  static Reply CloseAtOnce();
  // Reads the request and never answers, until the fake stops.
  static Reply Silence();
  // prefix, then a line of `bytes` characters that never ends.
  static Reply EnormousLine(std::string prefix, std::size_t bytes);
  // prefix, then one line that goes on until the peer goes away.
  static Reply EndlessLine(std::string prefix);
  // prefix, then lines of lineBytes characters, as fast as the peer takes them, without end.
  static Reply Flood(std::string prefix, std::size_t lineBytes);
  // prefix, then the line again every period, without end: each line comes in good time, the
  // answer never does.
  static Reply Trickle(std::string prefix, std::string_view line, std::chrono::milliseconds period);
};

class FakeSatellite {
 public:
  // Listens on bindAddress ("127.0.0.1" or "::1") at a port the system picks.
  static Result<std::unique_ptr<FakeSatellite>> Start(std::string bindAddress = "127.0.0.1");

  FakeSatellite(const FakeSatellite&) = delete;
  FakeSatellite& operator=(const FakeSatellite&) = delete;
  ~FakeSatellite();

  const std::string& Host() const { return host_; }
  int Port() const { return port_; }

  // Scripts, consulted in this order: replies queued with Next (each used once), the reply set
  // for the request line with On, the default (204 with no body).
  void Next(Reply reply);
  void On(std::string requestLine, Reply reply);
  void SetDefault(Reply reply);

  std::vector<ReceivedRequest> Requests() const;
  // Waits until at least n requests were received; false on timeout.
  bool WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;
  // Waits until a probing hold noticed that the peer closed its connection; false on timeout.
  bool WaitForPeerClosed(std::chrono::milliseconds timeout) const;
  // Waits until at least n peers closed their connection while the fake held it (probing) or
  // kept writing to it (a repeating reply); false on timeout.
  bool WaitForPeersClosed(std::size_t n, std::chrono::milliseconds timeout) const;

  // Closes the listener and every connection, and joins the connection threads.
  void Stop();

 private:
  FakeSatellite(int listenFd, std::string host, int port);
  void acceptLoop();
  void serve(int fd);
  Reply replyFor(const std::string& requestLine);
  bool writeReply(int fd, const Reply& reply);
  bool writeRepeatedly(int fd, const Reply& reply);
  void hold(int fd, bool probe);

  const int listenFd_;
  const std::string host_;
  const int port_;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::deque<Reply> queued_;
  std::map<std::string, Reply> byLine_;
  Reply default_;
  std::vector<ReceivedRequest> received_;
  std::size_t peersClosed_ = 0;
  std::set<int> open_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// A loopback listener that never accepts and whose queue is full, so a new connection attempt
// waits until its own time limit (the system drops its handshake).
class StalledListener {
 public:
  static Result<std::unique_ptr<StalledListener>> Start();
  StalledListener(const StalledListener&) = delete;
  StalledListener& operator=(const StalledListener&) = delete;
  ~StalledListener();

  int Port() const { return port_; }

 private:
  StalledListener(int listenFd, int port) : listenFd_(listenFd), port_(port) {}

  const int listenFd_;
  const int port_;
  std::vector<int> fillers_;
};

// A loopback port where nothing listens, so connecting is refused.
int RefusingPort();

// Whether this machine can listen on the IPv6 loopback address.
bool Ipv6LoopbackAvailable();

}  // namespace skyvane::testing
