// Pairing a phone: the console's event stream, the phone's activation, and what a stream holds
// while it waits.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>
#include <vector>

#include "base/api/app/authentication.h"
#include "base/database/navari.h"
#include "lib/http/router.h"
#include "lib/http/server.h"
#include "tests/base/api/api_fixture.h"

namespace skyvane::testing {
namespace {

using std::chrono::seconds;

// A browser's side of the pairing stream on a raw socket, so the test sees each event as it
// arrives and can hang up at any moment.
class StreamClient {
 public:
  StreamClient(int port, const std::string& authorization) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    const std::string request =
        "GET /api/streaming/navari/login HTTP/1.1\r\nHost: console.test:" + std::to_string(port) +
        "\r\nAuthorization: " + authorization + "\r\nAccept: text/event-stream\r\n\r\n";
    connected_ = connected_ && ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) ==
                                   static_cast<ssize_t>(request.size());
  }
  ~StreamClient() { Close(); }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // The next event's data, or empty when none came within the limit or the stream ended.
  std::string NextEvent(std::chrono::milliseconds limit = seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      const auto start = received_.find("data: ", consumed_);
      if (start != std::string::npos) {
        const auto end = received_.find("\n\n", start);
        if (end != std::string::npos) {
          consumed_ = end + 2;
          return received_.substr(start + 6, end - start - 6);
        }
      }
      if (!readSome(deadline)) return "";
    }
  }

  // The status line and headers, once they arrived.
  std::string Head() const { return received_.substr(0, received_.find("\r\n\r\n")); }
  const std::string& Received() const { return received_; }
  bool Connected() const { return connected_; }

  // True once the response is complete (its last chunk arrived) or the server closed the
  // connection, within the limit.
  bool Ended(std::chrono::milliseconds limit = seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!closed_ && !received_.ends_with("0\r\n\r\n") && readSome(deadline)) {
    }
    return closed_ || received_.ends_with("0\r\n\r\n");
  }

 private:
  bool readSome(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (fd_ < 0 || closed_ || left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    received_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
  std::size_t consumed_ = 0;  // events before this offset were handed out
};

std::string TokenOf(const std::string& url) { return url.substr(url.find("token=") + 6); }

// A device token of a push registration token's length: an installation id, a colon, the rest.
std::string PhoneToken(const std::string& id) { return id + ":APA91b" + std::string(140, 'x'); }

// The server list's change notices share the listener with the pairing streams, as in the
// process: one subscription on one channel.
constexpr std::size_t serverListSubscriptions = 1;

class PairingTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    StartApi();
    for (int i = 0; i < 500 && !App().ServerList().Listening(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(App().ServerList().Listening());
  }

  http::ClientResponse Activate(const std::string& pairingToken, const std::string& body) {
    return Call("POST", "/api/navari/login?token=" + pairingToken, "", body);
  }

  // The rows that still hold this pairing token.
  int64_t RowsWith(const std::string& token) {
    auto count = Db().SelectInt("select count(*) from navari_token where token = $1", token);
    EXPECT_TRUE(count) << count.error().Text();
    return count ? *count : -1;
  }

  // Waits until the listener holds no pairing subscription.
  bool ListenerIdle() {
    for (int i = 0; i < 500; ++i) {
      if (App().Listener().Subscribers() == serverListSubscriptions &&
          App().Listener().ListeningChannels() == serverListSubscriptions) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  int Borrowed() {
    const auto stats = App().Pool().GetStats();
    return stats.total - stats.idle;
  }
};

TEST_F(PairingTest, APhoneThatActivatesTheShownAddressIsAnnouncedAndTheStreamEnds) {
  StreamClient browser(Port(), Operator());
  const std::string url = browser.NextEvent();
  EXPECT_NE(browser.Head().find("Content-Type: text/event-stream"), std::string::npos);
  EXPECT_NE(browser.Head().find("Cache-Control: no-cache"), std::string::npos);
  const std::regex shape("https://console\\.test:" + std::to_string(Port()) +
                         "/api/navari/login\\?token=[A-Za-z0-9]{48}");
  ASSERT_TRUE(std::regex_match(url, shape)) << url;
  // While it waits, the stream holds no pooled session.
  EXPECT_EQ(Borrowed(), 0);

  // The pending pairing is no credential yet.
  const std::string token = TokenOf(url);
  EXPECT_EQ(Call("GET", "/api/management/server", "Bearer " + token).status, 401);

  const std::string device = PhoneToken("fcm-device-1");
  auto activated = Activate(token, R"({"token":")" + device + R"(","deviceName":"Anna's Pixel"})");
  EXPECT_EQ(activated.status, 204) << activated.body;
  EXPECT_EQ(browser.NextEvent(), "Anna's Pixel");
  EXPECT_TRUE(browser.Ended());
  EXPECT_TRUE(ListenerIdle());

  // The device token is a credential now; the pairing token is gone.
  EXPECT_EQ(Call("GET", "/api/management/server", "Bearer " + device).status, 200);
  auto active = database::GetActiveTokens(Db());
  ASSERT_TRUE(active);
  EXPECT_EQ(*active, (std::vector<std::string>{"device-token", device}));
  EXPECT_EQ(
      Activate(token, R"({"token":")" + PhoneToken("fcm-device-2") + R"(","deviceName":"Again"})")
          .status,
      400);
}

// However the dialog ends, the code it showed is no use afterwards: a screenshot or a recording
// of it cannot pair a phone.
TEST_F(PairingTest, APairingTokenFromAClosedDialogCannotBeActivated) {
  const std::string body = R"({"token":")" + PhoneToken("late") + R"(","deviceName":"Thief"})";
  std::string token;
  {
    StreamClient browser(Port(), Operator());
    token = TokenOf(browser.NextEvent());
    ASSERT_EQ(RowsWith(token), 1);
  }
  EXPECT_TRUE(ListenerIdle());
  EXPECT_EQ(RowsWith(token), 0);
  auto r = Activate(token, body);
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("Invalid authentication token"), std::string::npos) << r.body;

  // The same when the server shuts down while the dialog waits.
  StreamClient open(Port(), Operator());
  token = TokenOf(open.NextEvent());
  ASSERT_EQ(RowsWith(token), 1);
  ShutdownApi();
  EXPECT_TRUE(open.Ended());
  EXPECT_EQ(RowsWith(token), 0);
}

// A row that outlived its stream (the process died) is refused once the wait limit has passed,
// and so is one kept from before pairings had a creation time.
TEST_F(PairingTest, APendingPairingOlderThanTheWaitLimitCannotBeActivated) {
  const struct {
    const char* name;
    const char* createdAt;
  } cases[] = {
      {"past the limit", "now() - interval '601 seconds'"},
      {"from before creation times", "null"},
  };
  for (const auto& c : cases) {
    auto pairing = database::CreateNavariToken(Db());
    ASSERT_TRUE(pairing);
    ASSERT_TRUE(Db().Exec(
        std::string("update navari_token set created_at = ") + c.createdAt + " where token = $1",
        *pairing));
    auto r = Activate(*pairing, R"({"token":")" + PhoneToken(c.name) + R"(","deviceName":"n"})");
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_NE(r.body.find("Invalid authentication token"), std::string::npos) << r.body;
  }
  // Stale rows are cleared when the next pairing starts; a fresh one activates.
  auto fresh = database::CreateNavariToken(Db());
  ASSERT_TRUE(fresh);
  auto left = Db().SelectInt("select count(*) from navari_token where device_name is null");
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, 1);
  EXPECT_EQ(Activate(*fresh, R"({"token":")" + PhoneToken("ok") + R"(","deviceName":"n"})").status,
            204);
}

TEST_F(PairingTest, ActivationRefusesWhatIsNotAPendingPairing) {
  auto pairing = database::CreateNavariToken(Db());
  ASSERT_TRUE(pairing);
  ASSERT_EQ(pairing->size(), 48u);
  ASSERT_TRUE(Db().Exec("update navari_token set token = $1 where token = 'device-token'",
                        PhoneToken("held")));
  auto body = [](const std::string& token, const std::string& name) {
    return nlohmann::json{{"token", token}, {"deviceName", name}}.dump();
  };
  const struct {
    const char* name;
    std::string token, body, message;
  } cases[] = {
      {"never issued", "unknown", body(PhoneToken("t1"), "n"), "Invalid authentication token"},
      {"a device token", PhoneToken("held"), body(PhoneToken("t2"), "n"),
       "Invalid authentication token"},
      {"device token already held", *pairing, body(PhoneToken("held"), "n"),
       "Invalid authentication token"},
      {"no JSON", *pairing, "{", "Failed to decode request body"},
      {"empty device name", *pairing, body(PhoneToken("t3"), ""), "Invalid device name: empty"},
      {"empty device token", *pairing, body("", "n"),
       "Invalid device token: shorter than 100 characters"},
      {"trivial device token", *pairing, body("a", "n"),
       "Invalid device token: shorter than 100 characters"},
      {"just too short a token", *pairing, body(std::string(99, 'x'), "n"),
       "Invalid device token: shorter than 100 characters"},
      {"huge device token", *pairing, body(std::string(4097, 'x'), "n"),
       "Invalid device token: longer than 4096 characters"},
      {"name with a lone CR", *pairing, body(PhoneToken("t4"), "x\revent: y"),
       "Invalid device name: contains control characters"},
      {"name with a line feed", *pairing, body(PhoneToken("t5"), "x\ndata: y"),
       "Invalid device name: contains control characters"},
      {"name with a C1 control", *pairing, body(PhoneToken("t6"), "x\u0085y"),
       "Invalid device name: contains control characters"},
      {"101 characters", *pairing, body(PhoneToken("t7"), std::string(101, 'n')),
       "Invalid device name: longer than 100 characters"},
      {"over the notification's 8000 bytes", *pairing,
       body(PhoneToken("t8"), std::string(9000, 'n')),
       "Invalid device name: longer than 100 characters"},
  };
  for (const auto& c : cases) {
    auto r = Activate(c.token, c.body);
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_NE(r.body.find(c.message), std::string::npos) << c.name << ": " << r.body;
  }
  // The pending row is as it was: it still activates, with the longest name allowed, counted in
  // characters rather than bytes.
  std::string longest;
  for (int i = 0; i < 100; ++i) longest += "\u00e9";
  EXPECT_EQ(Activate(*pairing, body(PhoneToken("t9"), longest)).status, 204);
}

TEST_F(PairingTest, ABrowserThatHangsUpFreesItsSubscriptionAtOnce) {
  {
    StreamClient browser(Port(), Operator());
    ASSERT_FALSE(browser.NextEvent().empty());
    EXPECT_EQ(App().Listener().Subscribers(), 1 + serverListSubscriptions);
    EXPECT_EQ(App().Listener().ListeningChannels(), 1 + serverListSubscriptions);
  }
  EXPECT_TRUE(ListenerIdle());
  EXPECT_EQ(Borrowed(), 0);
}

TEST_F(PairingTest, FiftyOpenDialogsLeaveTheApiAnswering) {
  std::vector<std::unique_ptr<StreamClient>> browsers;
  for (int i = 0; i < 50; ++i) {
    browsers.push_back(std::make_unique<StreamClient>(Port(), Operator()));
    ASSERT_FALSE(browsers.back()->NextEvent().empty()) << i;
  }
  EXPECT_EQ(App().Listener().ListeningChannels(), 50 + serverListSubscriptions);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Call("GET", "/api/management/server", Operator()).status, 200);
  }
  EXPECT_EQ(Borrowed(), 0);
  browsers.clear();
  EXPECT_TRUE(ListenerIdle());
}

TEST_F(PairingTest, EachDialogHearsOnlyItsOwnPhone) {
  StreamClient first(Port(), Operator());
  StreamClient second(Port(), Operator());
  const std::string firstUrl = first.NextEvent();
  const std::string secondUrl = second.NextEvent();
  ASSERT_NE(TokenOf(firstUrl), TokenOf(secondUrl));

  ASSERT_EQ(Activate(TokenOf(secondUrl),
                     R"({"token":")" + PhoneToken("d2") + R"(","deviceName":"Second"})")
                .status,
            204);
  EXPECT_EQ(second.NextEvent(), "Second");
  EXPECT_EQ(first.NextEvent(std::chrono::milliseconds(300)), "");
  ASSERT_EQ(
      Activate(TokenOf(firstUrl), R"({"token":")" + PhoneToken("d1") + R"(","deviceName":"First"})")
          .status,
      204);
  EXPECT_EQ(first.NextEvent(), "First");
}

TEST_F(PairingTest, TheStreamNeedsAnOperator) {
  StreamClient stranger(Port(), "Bearer nobody");
  EXPECT_EQ(stranger.NextEvent(seconds(2)), "");
  EXPECT_NE(stranger.Received().find(" 401 "), std::string::npos) << stranger.Received();
}

TEST_F(PairingTest, TheDeviceGuardTakesActivatedDevicesOnly) {
  AddDevice("pending-pairing", std::nullopt);
  AddDevice("upgraded-pending", "");
  http::Router router;
  http::Router& guarded = router.PathPrefix("/probe").Subrouter();
  guarded.Use(api::app::navariAuthentication(Db()));
  guarded.Path("").Methods("GET").Handler(
      [](http::Request&, http::ResponseWriter& w) { w.WriteHeader(http::StatusOK); });
  http::ServerOptions options;
  options.address = "127.0.0.1:0";
  http::Server server(options, router.AsHandler());
  ASSERT_TRUE(server.Start());

  const struct {
    std::string authorization;
    int status;
  } cases[] = {
      {"Bearer device-token", 200},    {"device-token", 200},
      {"bearer device-token", 401},    {"Bearer  device-token", 401},
      {"Bearer pending-pairing", 401}, {"Bearer upgraded-pending", 401},
      {"Bearer unknown", 401},         {"", 401},
  };
  for (const auto& c : cases) {
    http::ClientRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/probe";
    if (!c.authorization.empty()) request.headers.push_back({"Authorization", c.authorization});
    auto r = http::Do(request);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.authorization;
    if (c.status == 401) {
      EXPECT_EQ(r->body, "") << c.authorization;
    }
  }
  server.Stop();
}

}  // namespace
}  // namespace skyvane::testing
