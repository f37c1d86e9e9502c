#include "tests/base/api/live_stream.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace skyvane::testing {
namespace {

std::size_t countEntries(const char* dir) {
  std::size_t n = 0;
  if (DIR* d = ::opendir(dir)) {
    while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

}  // namespace

std::vector<nlohmann::json> Events(const std::string& body) {
  std::vector<nlohmann::json> out;
  std::size_t at = 0;
  while ((at = body.find("data: ", at)) != std::string::npos) {
    const std::size_t end = body.find('\n', at);
    auto doc = nlohmann::json::parse(body.substr(at + 6, end - at - 6), nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << body;
    out.push_back(std::move(doc));
    at = end;
  }
  return out;
}

Holdings HoldingsNow(pg::Pool& pool) {
  const pg::Pool::Stats stats = pool.GetStats();
  return {countEntries("/proc/self/task"),
          static_cast<long>(countEntries("/proc/self/fd")) - stats.total, stats.total - stats.idle};
}

bool ReleasedWithin(pg::Pool& pool, const Holdings& before, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const Holdings now = HoldingsNow(pool);
    if (now.threads <= before.threads && now.descriptors <= before.descriptors &&
        now.borrowed == 0) {
      return true;
    }
    if (std::chrono::steady_clock::now() > end) {
      ADD_FAILURE() << "threads " << now.threads << " (before " << before.threads
                    << "), descriptors " << now.descriptors << " (before " << before.descriptors
                    << "), borrowed " << now.borrowed;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Browser::Browser(int port, const std::string& path, const std::string& authorization) {
  fd_ = http::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{5, 0};
  ::setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  EXPECT_EQ(::connect(fd_.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  const std::string request = "GET " + path +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + authorization +
                              "\r\nAccept: text/event-stream\r\n\r\n";
  EXPECT_EQ(::send(fd_.Get(), request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
}

bool Browser::ReadEvents(std::size_t n) {
  char buf[4096];
  while (Count("data: ") < n) {
    const ssize_t got = ::recv(fd_.Get(), buf, sizeof(buf), 0);
    if (got <= 0) return false;
    received_.append(buf, static_cast<std::size_t>(got));
  }
  return true;
}

bool Browser::ReadToEnd() {
  char buf[4096];
  for (;;) {
    const ssize_t got = ::recv(fd_.Get(), buf, sizeof(buf), 0);
    if (got == 0) return true;
    if (got < 0) return false;
    received_.append(buf, static_cast<std::size_t>(got));
  }
}

std::size_t Browser::Count(const std::string& part) const {
  std::size_t n = 0;
  for (std::size_t at = received_.find(part); at != std::string::npos;
       at = received_.find(part, at + part.size())) {
    ++n;
  }
  return n;
}

}  // namespace skyvane::testing
