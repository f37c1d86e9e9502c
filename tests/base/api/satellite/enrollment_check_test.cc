/*
 * Tests CheckEnrollment, which takes an enrollment and returns either a checked copy with its
 * satellite host in one canonical spelling, or an InvalidInput error whose text names the field at
 * fault. Every case starts from valid() and changes a single field, so a refusal can only come
 * from that field.
 */
#include "base/api/satellite/enrollment_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skyvane::api::satellite {
namespace {

// Every field passes the checks, so a case that spoils one field is refused for that field alone.
enrollment valid() {
  return enrollment{.machineId = "4c4c4544004e3810804bb4c04f4e3532",
                    .hoster = "Hetzner",
                    .communicationToken = "c0ffee-token",
                    .satelliteHost = "10.0.0.7",
                    .satellitePort = 7000};
}

// Upper-case hex is lowered and zero runs are compressed, brackets are stripped, an IPv4-mapped
// address keeps its form, and a host name is lowered and loses its trailing dot.
TEST(EnrollmentCheckTest, HostSpellingsOfOneAddressBecomeOne) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"10.0.0.7", "10.0.0.7"},
      {"2001:DB8:0:0::1", "2001:db8::1"},
      {"[2001:db8::1]", "2001:db8::1"},
      {"::ffff:10.0.0.7", "::ffff:10.0.0.7"},
      {"Web-1.Example.COM.", "web-1.example.com"},
      {"localhost", "localhost"},
  };
  for (const auto& [given, canonical] : cases) {
    enrollment e = valid();
    e.satelliteHost = given;
    auto checked = CheckEnrollment(e);
    // ASSERT stops the case here, so a refusal never reaches the dereference of checked on the
    // next line.
    ASSERT_TRUE(checked) << given << ": " << checked.error().Text();
    EXPECT_EQ(checked->satelliteHost, canonical) << given;
  }
}

TEST(EnrollmentCheckTest, MalformedFieldsAreRefusedWithTheirName) {
  struct Case {
    const char* name;
    // A captureless lambda converts to this plain function pointer, so each case can carry its own
    // change inline.
    void (*spoil)(enrollment&);
    const char* field;
  };
  const std::vector<Case> cases = {
      {"empty machine id", [](enrollment& e) { e.machineId.clear(); }, "machine id"},
      // 55 bytes would make "packages_<id>" longer than a PostgreSQL identifier.
      {"machine id too long", [](enrollment& e) { e.machineId = std::string(55, 'a'); },
       "machine id"},
      {"machine id with quote", [](enrollment& e) { e.machineId = "a\"b"; }, "machine id"},
      {"empty token", [](enrollment& e) { e.communicationToken.clear(); }, "token"},
      {"token with line break",
       [](enrollment& e) { e.communicationToken = "abc\r\nSYSMGMT REBOOT V2"; }, "token"},
      {"token with space", [](enrollment& e) { e.communicationToken = "a b"; }, "token"},
      {"token too long", [](enrollment& e) { e.communicationToken = std::string(513, 't'); },
       "token"},
      {"hoster with control character", [](enrollment& e) { e.hoster = "a\nb"; }, "hoster"},
      {"port zero", [](enrollment& e) { e.satellitePort = 0; }, "port"},
      {"empty host", [](enrollment& e) { e.satelliteHost.clear(); }, "host"},
      {"host with path", [](enrollment& e) { e.satelliteHost = "evil.com/x"; }, "host"},
      {"host with port", [](enrollment& e) { e.satelliteHost = "10.0.0.7:22"; }, "host"},
      {"host label with leading hyphen", [](enrollment& e) { e.satelliteHost = "-a.example"; },
       "host"},
      {"mistyped address", [](enrollment& e) { e.satelliteHost = "10.0.0.300"; }, "host"},
  };
  for (const auto& c : cases) {
    enrollment e = valid();
    c.spoil(e);
    auto checked = CheckEnrollment(e);
    // checked.error() is read below only after this assert has confirmed a refusal.
    ASSERT_FALSE(checked) << c.name;
    EXPECT_TRUE(checked.error().Is(ErrorKind::InvalidInput)) << c.name;
    // The error text must contain the field's name, for example "machine id" or "host", so a
    // caller can tell which field was at fault.
    EXPECT_NE(checked.error().Text().find(c.field), std::string::npos) << c.name;
  }
  // Exactly at the bounds is fine.
  enrollment e = valid();
  // These constants are the largest lengths accepted; the refusals above use 55 and 513 bytes.
  e.machineId = std::string(MaxMachineIdBytes, 'a');
  e.communicationToken = std::string(MaxTokenBytes, 't');
  EXPECT_TRUE(CheckEnrollment(e));
}

}  // namespace
}  // namespace skyvane::api::satellite
