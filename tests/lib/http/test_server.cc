#include "tests/lib/http/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace skyvane::http::testing {

using Clock = std::chrono::steady_clock;

ServerOptions TestServer::withLoopback(ServerOptions options) {
  options.address = "127.0.0.1:0";
  return options;
}

TestServer::TestServer(Handler handler, ServerOptions options)
    : server_(withLoopback(std::move(options)), std::move(handler)) {
  if (auto started = server_.Start(); !started) throw std::runtime_error(started.error().Text());
}

std::string TestServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(Port()) + std::string(path);
}

RawConnection::RawConnection(int port, const char* source_ip) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  if (source_ip) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, source_ip, &source.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      Close();
      throw std::runtime_error("bind failed");
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    Close();
    throw std::runtime_error("connect failed");
  }
}

RawConnection::~RawConnection() { Close(); }

void RawConnection::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void RawConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool RawConnection::fill(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[8192];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

bool RawConnection::need(std::size_t n, Clock::time_point deadline) {
  while (buffer_.size() < n) {
    if (!fill(deadline)) return false;
  }
  return true;
}

std::optional<std::string> RawConnection::line(Clock::time_point deadline) {
  for (;;) {
    std::size_t end = buffer_.find("\r\n");
    if (end != std::string::npos) {
      std::string text = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      return text;
    }
    if (!fill(deadline)) return std::nullopt;
  }
}

std::optional<RawResponse> RawConnection::Read(bool head_only, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  auto status_line = line(deadline);
  if (!status_line || status_line->size() < 12) return std::nullopt;
  RawResponse response;
  response.status = std::stoi(status_line->substr(9, 3));
  for (;;) {
    auto header = line(deadline);
    if (!header) return std::nullopt;
    if (header->empty()) break;
    std::size_t colon = header->find(':');
    std::string name = header->substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t start = header->find_first_not_of(' ', colon + 1);
    response.headers[name] = start == std::string::npos ? "" : header->substr(start);
  }
  if (head_only || response.status == 304 || response.status == 204 || response.status == 100) {
    return response;
  }
  if (response.Header("transfer-encoding") == "chunked") {
    response.chunked = true;
    for (;;) {
      auto size_line = line(deadline);
      if (!size_line) return std::nullopt;
      std::size_t size = std::stoul(*size_line, nullptr, 16);
      if (!need(size + 2, deadline)) return std::nullopt;
      response.body += buffer_.substr(0, size);
      buffer_.erase(0, size + 2);
      if (size == 0) break;
    }
  } else if (auto length = response.Header("content-length"); !length.empty()) {
    std::size_t n = std::stoul(length);
    if (!need(n, deadline)) return std::nullopt;
    response.body = buffer_.substr(0, n);
    buffer_.erase(0, n);
  } else {
    while (fill(deadline)) {
    }
    response.body = std::move(buffer_);
    buffer_.clear();
  }
  return response;
}

bool RawConnection::WaitClosed(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[8192];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return true;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

bool RawConnection::ReadUntil(std::string_view text, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (buffer_.find(text) == std::string::npos) {
    if (!fill(deadline)) return false;
  }
  return true;
}

}  // namespace skyvane::http::testing
