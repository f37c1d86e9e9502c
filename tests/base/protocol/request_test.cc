#include "base/protocol/request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/protocol/errors.h"
#include "base/protocol/satellite_requests.h"
#include "base/protocol/socket.h"
#include "base/protocol/status_line.h"

namespace skyvane::protocol {
namespace {

TEST(BuildCommandLine, WritesRequestLineTokenAndOptionalPayload) {
  Request reboot = NewRequest(requests::Reboot);
  EXPECT_EQ(BuildCommandLine(reboot, "tok-1").value(), "SYSMGMT REBOOT V2\nToken: tok-1\n");

  Request add = NewRequest(requests::PackagesAdd);
  add.SetPayload(std::vector<std::string>{"nginx"});
  EXPECT_EQ(BuildCommandLine(add, "t").value(), "PKGS ADD V2\nToken: t\n\n[\"nginx\"]\n");
}

TEST(BuildCommandLine, PayloadStaysOnOneLineWithWireEscapes) {
  Request request = NewRequest(requests::SystemctlStart);
  request.SetPayload(std::string("a\nb <c> & \u2028"));
  EXPECT_EQ(BuildCommandLine(request, "t").value(),
            "SYSTEMCTL START V2\nToken: t\n\n\"a\\nb \\u003cc\\u003e \\u0026 \\u2028\"\n");

  // JSON text handed over as it stands is written again on one line.
  request.Payload = "{\n  \"unit\": \"nginx\",\r\n  \"stream\": true\n}";
  EXPECT_EQ(BuildCommandLine(request, "t").value(),
            "SYSTEMCTL START V2\nToken: t\n\n{\"unit\":\"nginx\",\"stream\":true}\n");
}

TEST(BuildCommandLine, RefusesWhatWouldForgeExtraLines) {
  EXPECT_FALSE(BuildCommandLine(NewRequest(requests::Reboot), "tok\nSYSMGMT SHUTDOWN V2"));
  EXPECT_FALSE(BuildCommandLine(NewRequest("SYSMGMT", "REBOOT\r", "V2"), "tok"));
  Request bad = NewRequest(requests::SystemctlStart);
  bad.Payload = "\"nginx\"\nSYSMGMT REBOOT V2";  // not JSON once it spans lines
  EXPECT_FALSE(BuildCommandLine(bad, "tok"));
}

TEST(DialAddress, BracketsIpv6Hosts) {
  EXPECT_EQ(DialAddress("fd00::1", 8443), "[fd00::1]:8443");
  EXPECT_EQ(DialAddress("::1", 1), "[::1]:1");
  EXPECT_EQ(DialAddress("10.0.0.7", 8443), "10.0.0.7:8443");
  EXPECT_EQ(DialAddress("sat.example.com", 80), "sat.example.com:80");
}

TEST(ParseStatusLine, AcceptsCodeAndOneWordOnly) {
  struct Case {
    std::string line;
    int code;
    std::string text;
  };
  for (const Case& c : {Case{"200 OK", 200, "OK"}, Case{"204 ", 204, ""},
                        Case{"+202 STREAM", 202, "STREAM"}, Case{"-1 x", -1, "x"}}) {
    Result<StatusLine> parsed = ParseStatusLine(c.line);
    ASSERT_TRUE(parsed) << c.line;
    EXPECT_EQ(parsed->code, c.code) << c.line;
    EXPECT_EQ(parsed->text, c.text) << c.line;
  }
  for (const char* line : {"200 OK now", "200", "", "200  OK"}) {
    Result<StatusLine> parsed = ParseStatusLine(line);
    ASSERT_FALSE(parsed) << line;
    EXPECT_EQ(parsed.error().Text(), "invalid response line") << line;
    EXPECT_EQ(parsed.error().Kind(), ErrorKind::Protocol) << line;
  }
  // A code that is not a number is a number-parsing error, which callers tell apart.
  for (const char* line : {"abc OK", "20x OK", "99999999999 OK", "--1 OK", " 200"}) {
    Result<StatusLine> parsed = ParseStatusLine(line);
    ASSERT_FALSE(parsed) << line;
    EXPECT_EQ(parsed.error().Kind(), ErrorKind::Protocol) << line;
    EXPECT_TRUE(parsed.error().Text().starts_with("parsing")) << parsed.error().Text();
  }
}

TEST(SatelliteRequests, EveryEntryIsOneWellFormedRequestLine) {
  for (const SatelliteRequest& known : requests::All) {
    const std::string line = known.Line();
    EXPECT_EQ(std::count(line.begin(), line.end(), ' '), 2) << line;
    Request request = NewRequest(known);
    EXPECT_EQ(request.Command + " " + request.Action + " " + request.Version, line);
  }
  EXPECT_EQ(requests::SysinfoListV3.Line(), "SYSINFO LIST V3");
  EXPECT_EQ(requests::DockerSingle.answer, AnswerKind::Streaming);
  EXPECT_EQ(requests::DockerCheck.successStatus, StatusCodeSuccess);
}

}  // namespace
}  // namespace skyvane::protocol
