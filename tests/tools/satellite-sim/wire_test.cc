// The satellite's side of the line protocol and the fleet's loopback addressing.

#include "tools/satellite-sim/wire.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/satellite-sim/addresses.h"

namespace skyvane::sim {
namespace {

TEST(ParseRequest, ReadsTheRequestLineTokenAndPayload) {
  struct Case {
    std::string raw;
    std::string line;
    std::string token;
    std::optional<std::string> payload;
  };
  const std::vector<Case> cases = {
      {"SYSMGMT REBOOT V2\nToken: abc\n", "SYSMGMT REBOOT V2", "abc", std::nullopt},
      {"PKGS ADD V2\nToken: t\n\n[\"vim\"]\n", "PKGS ADD V2", "t", "[\"vim\"]"},
      {"SYSINFO LIST V3\r\nToken: t\r\n", "SYSINFO LIST V3", "t", std::nullopt},
      {"PKGS LIST V2\nToken: t", "PKGS LIST V2", "t", std::nullopt},
  };
  for (const Case& c : cases) {
    Result<IncomingRequest> request = ParseRequest(c.raw);
    ASSERT_TRUE(request) << c.raw << ": " << request.error().Text();
    EXPECT_EQ(request->Line(), c.line);
    EXPECT_EQ(request->token, c.token);
    EXPECT_EQ(request->payload, c.payload);
  }
}

TEST(ParseRequest, RefusesMalformedRequests) {
  for (const char* raw :
       {"", "SYSINFO LIST\nToken: t\n", "A B C D\nToken: t\n", "SYSINFO  V3\nToken: t\n",
        "SYSINFO LIST V3\nAuthorization: t\n", "PKGS ADD V2\nToken: t\n[\"vim\"]\n"}) {
    EXPECT_FALSE(ParseRequest(raw)) << raw;
  }
}

TEST(StreamingAnswer, EndsWithAnEmptyLineBeforeFinSoTheLastMessageIsNotRepeated) {
  EXPECT_EQ(StreamingAnswer({"a", "b"}),
            "202 STREAM\n\n\n203 STREAMING\n\na\n203 STREAMING\n\nb\n\n201 FIN\n");
  EXPECT_EQ(PlainAnswer(200, "OK", "{}"), "200 OK\n{}\n");
  EXPECT_EQ(PlainAnswer(204, "OK"), "204 OK\n");
}

TEST(LoopbackAddresses, CountsUpAcrossTheLoopbackNetSkippingZeroAnd255) {
  auto addresses = LoopbackAddresses("127.0.0.253", 4);
  ASSERT_TRUE(addresses);
  EXPECT_EQ(*addresses,
            (std::vector<std::string>{"127.0.0.253", "127.0.0.254", "127.0.1.1", "127.0.1.2"}));

  auto many = LoopbackAddresses("127.0.0.2", 5000);
  ASSERT_TRUE(many);
  EXPECT_EQ(many->back(), "127.0.19.175");  // 254 usable addresses per block of 256
}

TEST(LoopbackAddresses, RefusesAddressesOutsideTheLoopbackNet) {
  EXPECT_FALSE(LoopbackAddresses("10.0.0.1", 1));
  EXPECT_FALSE(LoopbackAddresses("localhost", 1));
  EXPECT_FALSE(LoopbackAddresses("127.255.255.253", 3));
}

}  // namespace
}  // namespace skyvane::sim
