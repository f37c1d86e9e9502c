// What a peer can hold of the server: connections (caps and eviction), time (head and body
// deadlines) and memory (body limits per route).

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/http/router.h"
#include "lib/http/server.h"
#include "tests/lib/http/test_server.h"

namespace skyvane::http {
namespace {

using testing::RawConnection;
using testing::TestServer;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Raises the soft limit on open descriptors to at least n; false when the hard limit is lower.
bool raiseFileLimit(rlim_t n) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= n) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < n) return false;
  limit.rlim_cur = n;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

int threadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

std::chrono::milliseconds left(Clock::time_point deadline) {
  return std::max(0ms,
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// Sends one byte per period until the server closes the connection or tries run out; answers
// whether it closed.
bool dripUntilClosed(RawConnection& conn, int tries, std::chrono::milliseconds period) {
  for (int i = 0; i < tries; ++i) {
    conn.Send("a");
    if (conn.WaitClosed(period)) return true;
  }
  return false;
}

std::string hex(std::size_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%zx", n);
  return text;
}

std::string get(std::string_view path) {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

TEST(ServerLimits, IdleFloodAndDripBodyNeitherLockOutAClientNorStayOpen) {
  constexpr int kIdle = 3000;
  constexpr std::size_t kCap = 200;
  if (!raiseFileLimit(kIdle + 1024)) GTEST_SKIP() << "cannot raise the descriptor limit";
  std::atomic<int> handled_drips{0};
  TestServer server(
      [&](Request& r, ResponseWriter& w) {
        if (r.path == "/drip") ++handled_drips;
        w.Write("ok");
      },
      {.max_connections = kCap,
       .max_connections_per_client = kCap / 2,
       .header_timeout = 2s,
       .body_timeout = 500ms});

  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < kIdle; ++i) {
    // Ten client addresses, so that both the per-address and the total cap fill up.
    std::string source = "127.0.0." + std::to_string(2 + i % 10);
    idle.push_back(std::make_unique<RawConnection>(server.Port(), source.c_str()));
  }
  RawConnection drip(server.Port(), "127.0.0.20");
  drip.Send("POST /drip HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n");
  bool drip_closed = false;
  std::thread dripping([&] { drip_closed = dripUntilClosed(drip, 100, 100ms); });

  RawConnection client(server.Port());
  client.Send(get("/normal"));
  auto answer = client.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "ok");
  // Connections that have sent nothing hold no thread; one per connection would be thousands.
  EXPECT_LT(threadCount(), 50);

  dripping.join();
  EXPECT_TRUE(drip_closed) << "a body of one byte per period outlived its deadline";
  EXPECT_EQ(handled_drips, 0);
  auto deadline = Clock::now() + 15s;
  int closed = 0;
  for (auto& conn : idle) closed += conn->WaitClosed(left(deadline)) ? 1 : 0;
  EXPECT_EQ(closed, kIdle);
}

// Blocks handlers until opened, and lets the test wait until some have entered.
class Gate {
 public:
  void Enter() {
    std::unique_lock lock(mu_);
    ++entered_;
    cv_.notify_all();
    cv_.wait_for(lock, 10s, [this] { return open_; });
  }
  bool WaitEntered(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return entered_ >= n; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int entered_ = 0;
  bool open_ = false;
};

TEST(ServerLimits, FullCapEvictsTheLongestIdleAndRefusesWhenAllAreBusy) {
  struct Case {
    const char* name;
    ServerOptions options;
    bool other_address_served;  // whether a client at another address still gets in
  };
  const Case cases[] = {
      {"total cap", {.max_connections = 2}, false},
      {"per-address cap", {.max_connections_per_client = 2}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Gate gate;
    TestServer server(
        [&](Request& r, ResponseWriter& w) {
          if (r.path == "/wait") gate.Enter();
          w.Write("ok");
        },
        c.options);
    auto ask = [](RawConnection& conn, std::string_view path) {
      conn.Send(get(path));
      auto answer = conn.Read();
      std::this_thread::sleep_for(20ms);  // the connection goes back to waiting
      return answer ? answer->status : 0;
    };

    // Two kept-alive connections, idle since their answers; a is the older one.
    RawConnection a(server.Port()), b(server.Port());
    ASSERT_EQ(ask(a, "/"), 200);
    ASSERT_EQ(ask(b, "/"), 200);
    RawConnection newcomer(server.Port());
    EXPECT_EQ(ask(newcomer, "/"), 200);
    EXPECT_TRUE(a.WaitClosed());
    EXPECT_EQ(ask(b, "/"), 200);

    // Both connections busy: nothing to evict, so the next one is refused without a thread.
    b.Send(get("/wait"));
    newcomer.Send(get("/wait"));
    ASSERT_TRUE(gate.WaitEntered(2));
    RawConnection refused(server.Port());
    refused.Send(get("/"));
    auto answer = refused.Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 503);
    EXPECT_TRUE(refused.WaitClosed());
    RawConnection elsewhere(server.Port(), "127.0.0.2");
    elsewhere.Send(get("/"));
    answer = elsewhere.Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.other_address_served ? 200 : 503);

    gate.Open();
    auto b_answer = b.Read();
    auto newcomer_answer = newcomer.Read();
    ASSERT_TRUE(b_answer && newcomer_answer);
    EXPECT_EQ(b_answer->status, 200);
    EXPECT_EQ(newcomer_answer->status, 200);
  }
}

TEST(ServerLimits, SlowHeadsAndDripBodiesEndAtTheirDeadline) {
  struct Case {
    const char* name;
    std::string start;  // then one byte per period, never complete
  };
  const Case cases[] = {
      {"head", "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: "},
      {"body", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n"},
      {"chunked body", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n"},
  };
  std::atomic<int> handled{0};
  TestServer server(
      [&](Request&, ResponseWriter& w) {
        ++handled;
        w.Write("ok");
      },
      {.header_timeout = 300ms, .body_timeout = 300ms});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(server.Port());
    conn.Send(c.start);
    // Each byte comes well within any per-read limit; 60 of them would take 3 s.
    EXPECT_TRUE(dripUntilClosed(conn, 60, 50ms));
  }
  EXPECT_EQ(handled, 0);

  // Between requests a kept-alive connection waits idle_timeout, not the head deadline.
  RawConnection kept(server.Port());
  kept.Send(get("/"));
  ASSERT_TRUE(kept.Read());
  std::this_thread::sleep_for(500ms);
  kept.Send(get("/"));
  auto second = kept.Read();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "ok");
}

TEST(ServerLimits, RouteGroupsSetTheirOwnBodyLimitUnderTheServers) {
  Router router;
  Handler size = [](Request& r, ResponseWriter& w) { w.Write(std::to_string(r.body.size())); };
  Router& enrol = router.PathPrefix("/enrol").Subrouter();
  enrol.MaxBodyBytes(16);
  enrol.Handle("/machine", size);
  enrol.Handle("/inventory", size).MaxBodyBytes(1000);
  router.Handle("/upload", size);
  TestServer server(router.AsHandler(),
                    {.max_body_bytes = 4096, .body_limit = router.AsBodyLimit()});

  struct Case {
    const char* path;
    std::size_t size;
    bool chunked;
    int status;
  };
  const Case cases[] = {
      {"/enrol/machine", 16, false, 200},    {"/enrol/machine", 17, false, 413},
      {"/enrol/machine", 17, true, 413},     {"/enrol/inventory", 1000, false, 200},
      {"/enrol/inventory", 1001, true, 413}, {"/upload", 4096, false, 200},
      {"/upload", 4097, false, 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.size) +
                 (c.chunked ? " chunked" : ""));
    std::string body(c.size, 'b');
    RawConnection conn(server.Port());
    std::string head = std::string("POST ") + c.path + " HTTP/1.1\r\nHost: x\r\n";
    if (c.chunked) {
      conn.Send(head + "Transfer-Encoding: chunked\r\n\r\n" + hex(c.size) + "\r\n" + body +
                "\r\n0\r\n\r\n");
    } else {
      conn.Send(head + "Content-Length: " + std::to_string(c.size) + "\r\n\r\n" + body);
    }
    auto answer = conn.Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(answer->body, std::to_string(c.size));
    }
  }

  // A declared length over the route's limit is refused before the client sends the body.
  RawConnection conn(server.Port());
  conn.Send(
      "PUT /enrol/machine HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
      "Content-Length: 17\r\n\r\n");
  auto answer = conn.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 413);
}

}  // namespace
}  // namespace skyvane::http
