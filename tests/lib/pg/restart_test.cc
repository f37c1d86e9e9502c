// A PostgreSQL restart under load: while the server is down, statements fail with kind
// Unavailable; once it is back the same pool serves them again, with no restart of its own.
// The server is one of this test's own (scripts/pg.sh), so stopping it disturbs no other test.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/pg/pool.h"

extern char** environ;

namespace skyvane::pg {
namespace {

using namespace std::chrono_literals;

// Runs a bash script with scripts/pg.sh loaded; $1 is the server's folder, $2 its port.
bool runWithPgScript(const std::string& script, const std::string& dir, int port) {
  const std::string full =
      std::string("source '") + SKYVANE_SOURCE_DIR + "/scripts/pg.sh' && " + script;
  const std::string portText = std::to_string(port);
  std::vector<char*> argv = {const_cast<char*>("bash"),
                             const_cast<char*>("-c"),
                             const_cast<char*>(full.c_str()),
                             const_cast<char*>("pg-test"),
                             const_cast<char*>(dir.c_str()),
                             const_cast<char*>(portText.c_str()),
                             nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "bash", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// A throwaway server in a temporary folder, initialised without syncing to disk (fast).
class OwnServer {
 public:
  OwnServer() : port_(freePort()) {
    char tmpl[] = "/tmp/skyvane-pg-restart.XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    started_ = runWithPgScript(
        "mkdir -p \"$1\" && { [ \"$(id -u)\" -ne 0 ] || chown postgres: \"$1\"; } && "
        "pg_as_owner \"$PG_BIN/initdb\" -N -D \"$1/data\" -U postgres --auth=trust -E UTF8 "
        "--locale=C.UTF-8 >\"$1/initdb.log\" 2>&1 && pg_start \"$1\" \"$2\"",
        dir_, port_);
  }
  ~OwnServer() {
    if (dir_.empty()) return;
    runWithPgScript("pg_stop \"$1\"", dir_, port_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  bool Started() const { return started_; }
  std::string Url() const {
    return "postgres://postgres@127.0.0.1:" + std::to_string(port_) + "/postgres?sslmode=disable";
  }
  // A fast shutdown: running statements are ended and their sessions closed.
  bool Stop() {
    return runWithPgScript(
        "pg_as_owner \"$PG_BIN/pg_ctl\" -D \"$1/data\" -m fast -w stop >/dev/null", dir_, port_);
  }
  bool Start() { return runWithPgScript("pg_start \"$1\" \"$2\"", dir_, port_); }

 private:
  int port_;
  std::string dir_;
  bool started_ = false;
};

// Workers that run short statements until told to stop, keeping the kinds of their failures
// and counting the statements that succeeded after the server came back.
class Load {
 public:
  Load(Pool& pool, int workers) {
    for (int i = 0; i < workers; ++i) {
      threads_.emplace_back([this, &pool](std::stop_token stop) {
        while (!stop.stop_requested()) {
          const bool afterRestart = up_;
          auto r = pool.Exec("select pg_sleep(0.02)");
          if (r) {
            ++(afterRestart ? okAfter_ : okBefore_);
            continue;
          }
          std::lock_guard lock(mu_);
          (afterRestart ? failuresAfter_ : failuresDuring_).push_back(r.error());
        }
      });
    }
  }

  void MarkUp() { up_ = true; }
  void Stop() {
    for (auto& t : threads_) t.request_stop();
    threads_.clear();
  }
  int OkBefore() const { return okBefore_; }
  int OkAfter() const { return okAfter_; }
  std::vector<Error> FailuresDuring() {
    std::lock_guard lock(mu_);
    return failuresDuring_;
  }
  std::vector<Error> FailuresAfter() {
    std::lock_guard lock(mu_);
    return failuresAfter_;
  }

 private:
  std::atomic<bool> up_{false};
  std::atomic<int> okBefore_{0}, okAfter_{0};
  std::mutex mu_;
  std::vector<Error> failuresDuring_, failuresAfter_;
  std::vector<std::jthread> threads_;
};

template <class P>
bool eventually(P pred) {
  for (int i = 0; i < 500 && !pred(); ++i) std::this_thread::sleep_for(10ms);
  return pred();
}

TEST(ServerRestart, StatementsAreUnavailableDuringTheOutageAndSucceedRightAfter) {
  OwnServer server;
  ASSERT_TRUE(server.Started()) << "could not start a server with scripts/pg.sh";
  auto pool =
      Pool::Create(server.Url() + "&pool_max_conns=4&connect_timeout=2", {.acquireTimeout = 1s});
  ASSERT_TRUE(pool) << pool.error().Text();

  Load load(**pool, 4);
  ASSERT_TRUE(eventually([&] { return load.OkBefore() >= 8; }));

  ASSERT_TRUE(server.Stop());
  auto down = (*pool)->Exec("select 1");
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().Kind(), ErrorKind::Unavailable) << down.error().Text();

  ASSERT_TRUE(server.Start());
  load.MarkUp();
  auto up = (*pool)->Exec("select 1");
  EXPECT_TRUE(up) << up.error().Text();
  EXPECT_TRUE(eventually([&] { return load.OkAfter() >= 8; }));
  load.Stop();

  // The statements running at the shutdown fail, and so do the connects while it is down.
  EXPECT_FALSE(load.FailuresDuring().empty());
  for (const Error& e : load.FailuresDuring()) {
    EXPECT_EQ(e.Kind(), ErrorKind::Unavailable) << e.Text();
  }
  for (const Error& e : load.FailuresAfter()) ADD_FAILURE() << "after the restart: " << e.Text();
}

}  // namespace
}  // namespace skyvane::pg
