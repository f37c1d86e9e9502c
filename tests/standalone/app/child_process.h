#pragma once

// A program the tests start as a process of its own (the server binary, pgbouncer), its
// standard output and error collected in a file; killed when the object goes.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace skyvane::testing {

class ChildProcess {
 public:
  ChildProcess(std::string binary, std::vector<std::string> args, std::vector<std::string> env) {
    output_ = ::testing::TempDir() + "child-" + std::to_string(::getpid()) + "-" +
              std::to_string(counter_++) + ".log";
    args.insert(args.begin(), binary);
    pid_ = ::fork();
    if (pid_ == 0) {
      std::FILE* out = std::freopen(output_.c_str(), "w", stdout);
      if (out == nullptr) ::_exit(127);
      ::dup2(::fileno(stdout), STDERR_FILENO);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      ::execve(binary.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~ChildProcess() { Kill(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }

  std::string Output() const {
    std::ifstream in(output_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Waits until the output holds `text`, or the process ended, or 60 s passed.
  bool WaitFor(const std::string& text) {
    using namespace std::chrono_literals;
    for (int i = 0; i < 600; ++i) {
      if (Output().find(text) != std::string::npos) return true;
      if (Exited()) return Output().find(text) != std::string::npos;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  void Terminate() { ::kill(pid_, SIGTERM); }

  // SIGKILL, and waits for the end.
  void Kill() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      exited_ = true;
      exitStatus_ = 128 + SIGKILL;
    }
  }

  bool Exited() {
    if (exited_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    return exited_;
  }

  // Waits up to 60 s for the process to end; its exit status, or -1 when it still runs.
  int WaitExit() {
    using namespace std::chrono_literals;
    for (int i = 0; i < 600 && !Exited(); ++i) std::this_thread::sleep_for(100ms);
    return exited_ ? exitStatus_ : -1;
  }

 private:
  static inline int counter_ = 0;
  pid_t pid_ = -1;
  std::string output_;
  bool exited_ = false;
  int exitStatus_ = 0;
};

#ifdef SKYVANE_SERVER_BINARY
// The server binary with exactly the environment `env`.
class ServerProcess : public ChildProcess {
 public:
  explicit ServerProcess(std::vector<std::string> env)
      : ChildProcess(SKYVANE_SERVER_BINARY, {}, std::move(env)) {}
};
#endif

// A port nothing listens on right now: bind to 0, read it, close.
inline int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace skyvane::testing
