#include "lib/http/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <thread>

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

// `plain` compressed as a gzip member.
std::string gzip(const std::string& plain) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, plain.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Answers `body` as it stands, labelled with `encoding` when one is given.
Handler answering(std::string body, std::string encoding = "") {
  return [body = std::move(body), encoding = std::move(encoding)](Request&, ResponseWriter& w) {
    if (!encoding.empty()) w.Header().Set("Content-Encoding", encoding);
    w.WriteHeader(StatusOK);
    w.Write(body);
  };
}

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
  EXPECT_EQ(response.error().Kind(), ErrorKind::TimedOut) << response.error().Text();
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

TEST(Client, AnswerBodiesAreBoundedAfterDecompression) {
  const std::string plain(64 * 1024, 'z');
  const std::string packed = gzip(plain);
  ASSERT_LT(packed.size(), 1024u);  // a small answer on the wire
  struct Case {
    const char* name;
    std::string body;
    std::string encoding;
    std::size_t limit;
    bool fits;
  };
  const Case cases[] = {
      {"plain within the limit", plain, "", plain.size(), true},
      {"plain over the limit", plain, "", plain.size() - 1, false},
      {"gzip within the limit", packed, "gzip", plain.size(), true},
      {"gzip expanding past the limit", packed, "gzip", 4096, false},
  };
  for (const Case& c : cases) {
    TestServer server(answering(c.body, c.encoding));
    auto response = Do({.url = server.Url("/"), .max_body_bytes = c.limit});
    if (c.fits) {
      ASSERT_TRUE(response) << c.name << ": " << response.error().Text();
      EXPECT_EQ(response->body, plain) << c.name;
    } else {
      ASSERT_FALSE(response) << c.name;
      EXPECT_EQ(response.error().Kind(), ErrorKind::TooLarge) << c.name;
    }
  }
}

TEST(Client, EncodingsOtherThanIdentityAndGzipAreRefused) {
  TestServer server(answering("not really brotli", "br"));
  auto response = Do({.url = server.Url("/")});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().Kind(), ErrorKind::Protocol) << response.error().Text();
}

TEST(Client, StopTokenEndsAnExchangeInProgress) {
  SilentListener silent;
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  // The time limit is far away: only the token can end this exchange early.
  auto response = Do({.url = silent.Url("http"), .timeout = 60s, .stop = stop.get_token()});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().Kind(), ErrorKind::Cancelled) << response.error().Text();

  auto before = Do({.url = silent.Url("http"), .timeout = 60s, .stop = stop.get_token()});
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().Kind(), ErrorKind::Cancelled);
}

TEST(Client, CaFileNamesTheTrustedAuthorities) {
  SilentListener silent;
  auto response = Do({.url = silent.Url("https"), .timeout = 2s, .ca_file = "/nonexistent/ca.pem"});
  ASSERT_FALSE(response);
  // curl refuses to start TLS without the authorities it was told to trust.
  EXPECT_EQ(response.error().Text().find("imeout"), std::string::npos) << response.error().Text();
}

}  // namespace
}  // namespace skyvane::http
