// The paired phones on the management API: the list, revoking one, and the last use the
// device guards record.

#include <gtest/gtest.h>

#include <string>

#include "tests/base/api/api_fixture.h"

namespace skyvane::testing {
namespace {

class NavariDevicesTest : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    AddServer("m1");
    StartApi();
  }

  void exec(const std::string& sql) {
    auto done = Db().Exec(sql);
    ASSERT_TRUE(done) << done.error().Text();
  }

  int64_t idOf(const std::string& token) {
    auto id = Db().SelectInt("select id from navari_token where token = $1", token);
    EXPECT_TRUE(id) << id.error().Text();
    return id ? *id : -1;
  }

  std::string lastUsed(const std::string& token) {
    auto r = Db().Exec(
        "select coalesce(last_used_at::text, 'never') from navari_token "
        "where token = $1",
        token);
    return r && r->Rows() == 1 ? std::string(r->Text(0, 0)) : "<no row>";
  }
};

TEST_F(NavariDevicesTest, TheListShowsActivatedDevicesOldestPairingFirstWithoutTokens) {
  AddDevice("tablet-token", "Tablet");
  AddDevice("pending-pairing", std::nullopt);
  AddDevice("upgraded-pending", "");
  exec(
      "update navari_token set paired_at = '2026-12-15T19:00:00.75Z', "
      "last_used_at = '2026-12-15T19:05:00Z' where token = 'tablet-token'");
  exec(
      "update navari_token set paired_at = '2026-12-16T08:00:00Z' "
      "where token = 'device-token'");

  auto r = Call("GET", "/api/management/navari/device", Operator());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "[{\"id\":" + std::to_string(idOf("tablet-token")) +
                        ",\"deviceName\":\"Tablet\",\"pairedAt\":\"2026-12-15T19:00:00Z\","
                        "\"lastUsedAt\":\"2026-12-15T19:05:00Z\"},"
                        "{\"id\":" +
                        std::to_string(idOf("device-token")) +
                        ",\"deviceName\":\"Pixel 8\",\"pairedAt\":\"2026-12-16T08:00:00Z\","
                        "\"lastUsedAt\":null}]\n");

  exec("delete from navari_token");
  r = Call("GET", "/api/management/navari/device", Operator());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "[]\n");
}

// A lost phone: once revoked, its token is refused from the very next request, on the app's
// routes and on the management API alike.
TEST_F(NavariDevicesTest, ARevokedDeviceIsRefusedOnItsNextRequest) {
  AddDevice("lost-phone", "Lost");
  ASSERT_EQ(Call("GET", "/api/navari/server/m1/cpu", "Bearer lost-phone").status, 200);
  ASSERT_EQ(Call("GET", "/api/management/server", "Bearer lost-phone").status, 200);

  auto r = Call("DELETE", "/api/management/navari/device/" + std::to_string(idOf("lost-phone")),
                Operator());
  EXPECT_EQ(r.status, 204) << r.body;
  EXPECT_EQ(Call("GET", "/api/navari/server/m1/cpu", "Bearer lost-phone").status, 401);
  EXPECT_EQ(Call("GET", "/api/management/server", "Bearer lost-phone").status, 401);
  // The other device stays paired.
  EXPECT_EQ(Call("GET", "/api/navari/server/m1/cpu", Device()).status, 200);
}

TEST_F(NavariDevicesTest, RevokingWhatIsNoDeviceIsRefused) {
  AddDevice("pending-pairing", std::nullopt);
  const struct {
    std::string id;
    int status;
    std::string body;
  } cases[] = {
      {"999999", 404, "{\"message\":\"Device not found\"}\n"},
      {std::to_string(idOf("pending-pairing")), 404, "{\"message\":\"Device not found\"}\n"},
      {"abc", 400, "Invalid device id"},
      {"-1", 400, "Invalid device id"},
      {"12x", 400, "Invalid device id"},
      {"99999999999999999999", 400, "Invalid device id"},
  };
  for (const auto& c : cases) {
    auto r = Call("DELETE", "/api/management/navari/device/" + c.id, Operator());
    EXPECT_EQ(r.status, c.status) << c.id;
    EXPECT_NE(r.body.find(c.body), std::string::npos) << c.id << ": " << r.body;
  }
  EXPECT_GT(idOf("pending-pairing"), 0);
  EXPECT_EQ(Call("GET", "/api/navari/server/m1/cpu", Device()).status, 200);
}

// Last use is written at most once a minute per device, so a busy phone costs no write per
// request.
TEST_F(NavariDevicesTest, TheGuardsRecordLastUseAtMostOnceAMinute) {
  EXPECT_EQ(lastUsed("device-token"), "never");
  ASSERT_EQ(Call("GET", "/api/navari/server/m1/cpu", Device()).status, 200);
  EXPECT_NE(lastUsed("device-token"), "never");

  exec(
      "update navari_token set last_used_at = now() - interval '30 seconds' "
      "where token = 'device-token'");
  const std::string recent = lastUsed("device-token");
  ASSERT_EQ(Call("GET", "/api/management/server", Device()).status, 200);
  EXPECT_EQ(lastUsed("device-token"), recent);

  exec(
      "update navari_token set last_used_at = now() - interval '2 minutes' "
      "where token = 'device-token'");
  const std::string old = lastUsed("device-token");
  ASSERT_EQ(Call("GET", "/api/management/server", Device()).status, 200);
  EXPECT_GT(lastUsed("device-token"), old);
}

}  // namespace
}  // namespace skyvane::testing
