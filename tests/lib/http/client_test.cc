#include "lib/http/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/lib/http/test_server.h"

namespace skyvane::http {
namespace {

using namespace std::chrono_literals;
using testing::TestServer;

// A listener that accepts connections (through the kernel's backlog) and never answers.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t length = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  std::string Url(std::string_view scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/";
  }

 private:
  int fd_;
  int port_;
};

TEST(Client, SendsMethodHeadersBodyAndReadsTheAnswer) {
  TestServer server([](Request& r, ResponseWriter& w) {
    w.Header().Set("X-Echo", r.Header("X-In"));
    w.WriteHeader(StatusCreated);
    w.Write(r.method + ":" + r.body);
  });
  auto response = Do({.method = "PUT",
                      .url = server.Url("/x"),
                      .headers = {{"X-In", "v"}},
                      .body = std::string(5000, 'b')});
  ASSERT_TRUE(response) << response.error().Text();
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->Header("x-echo"), "v");
  EXPECT_EQ(response->body, "PUT:" + std::string(5000, 'b'));
}

TEST(Client, ErrorStatusIsAnAnswerNotAnError) {
  TestServer server([](Request&, ResponseWriter& w) { Error(w, "nope", StatusBadGateway); });
  auto response = Do({.url = server.Url("/")});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 502);
  EXPECT_EQ(response->body, "nope\n");
}

TEST(Client, TimeLimitEndsAnExchangeThatNeverAnswers) {
  SilentListener silent;
  auto response = Do({.url = silent.Url("http"), .timeout = 200ms});
  ASSERT_FALSE(response);
  EXPECT_NE(response.error().Text().find("imeout"), std::string::npos) << response.error().Text();
}

TEST(Client, RefusedConnectionIsAnError) {
  int port;
  {
    TestServer server([](Request&, ResponseWriter&) {});
    port = server.Port();
  }
  EXPECT_FALSE(Do({.url = "http://127.0.0.1:" + std::to_string(port) + "/", .timeout = 2s}));
}

TEST(Client, HeaderWithLineBreakIsRefused) {
  auto response = Do({.url = "http://127.0.0.1:1/", .headers = {{"X", "a\r\nInjected: 1"}}});
  EXPECT_FALSE(response);
}

TEST(Client, CaFileNamesTheTrustedAuthorities) {
  SilentListener silent;
  auto response =
      Do({.url = silent.Url("https"), .timeout = 2s, .ca_file = "/nonexistent/ca.pem"});
  ASSERT_FALSE(response);
  // curl refuses to start TLS without the authorities it was told to trust.
  EXPECT_EQ(response.error().Text().find("imeout"), std::string::npos) << response.error().Text();
}

}  // namespace
}  // namespace skyvane::http
