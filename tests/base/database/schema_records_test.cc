// Every stored record reads back from its table as it was written, with the field types the
// schema's column types allow; and the JSON forms keep secrets and storage details out.

#include <gtest/gtest.h>

#include <chrono>
#include <concepts>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/database/mapper.h"
#include "base/database/migrate.h"
#include "base/database/models.h"
#include "lib/json/json.h"
#include "tests/base/database/schema_setup.h"
#include "tests/support/pg_fixture.h"

namespace skyvane::testing {
namespace {

using namespace database;
using std::chrono::microseconds;

// A whole number of microseconds, so a timestamp column at microsecond resolution can hand back
// exactly this value and the round trips compare it with plain equality.
const record::Time someTime = record::Time(microseconds(1'717'171'717'123'456));

// The field types a column holds; vectors of records have an unconstrained operator== that
// std::equality_comparable cannot see through.
template <class M>
constexpr bool isColumnType =
    std::is_arithmetic_v<M> || std::same_as<M, std::string> || std::same_as<M, record::Time> ||
    std::same_as<M, std::vector<uint8_t>>;
// An optional of a column type counts as a column type too, so nullable columns are compared as
// well; an optional of a record vector still does not qualify.
template <class M>
constexpr bool isColumnType<std::optional<M>> = isColumnType<M>;

// Compares the stored fields of two records; a message names the first field that differs.
template <class T>
std::string storedDifference(const T& a, const T& b) {
  // Stays empty until the first differing field is found; every later field is skipped by the
  // diff.empty() check, so only the first difference is named.
  std::string diff;
  // The callback is generic, so each field descriptor arrives with its own Member type and the
  // checks below are resolved per field at compile time.
  record::ForEachField<T>([&](const auto& field) {
    using M = typename std::decay_t<decltype(field)>::Member;
    // Members outside isColumnType, such as nested record vectors, are dropped at compile time, so
    // their operator== is never instantiated.
    if constexpr (isColumnType<M>) {
      // Fields whose db entry is "-" are left out. The test uses !(==) rather than !=, so member
      // types need only operator==.
      if (diff.empty() && field.db != "-" && !(a.*field.member == b.*field.member)) {
        diff = std::string(field.name);
      }
    }
  });
  // An empty result means every compared field matched, which is why the round trips expect "".
  return diff;
}

// Each test gets a migrated database and its own DbMap with the tables registered before the body
// runs.
class RecordsTest : public PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    // A fatal assertion here ends SetUp, and gtest then skips the test body.
    ASSERT_FALSE(Url().empty());
    // Migration runs on a separate pool and mapper, so the tables exist before this fixture's
    // mapper is built.
    ASSERT_TRUE(MigrateForTest(Url()).has_value());
    auto pool = pg::Pool::Create(Url());
    ASSERT_TRUE(pool.has_value());
    map_ = std::make_unique<DbMap>(*pool);
    // Registration must come before Insert, Get or Select on any record type.
    ASSERT_TRUE(RegisterTables(*map_).has_value());
  }

  // Inserts the record and reads it back by the key the insert left in it.
  template <class T, class Key>
  void roundTrip(T record, Key T::*key) {
    // Many round trips run in one test, so the trace names the record type that failed.
    SCOPED_TRACE(std::string(record::RecordName<T>()));
    const auto inserted = map_->Insert(record);
    ASSERT_TRUE(inserted.has_value()) << inserted.error().Text();
    // The lookup uses the key as it stands after the insert. For generated ids such as Cpu::id,
    // the insert must have filled it in, or the lookup would use an unset key.
    const auto read = map_->Get<T>(record.*key);
    ASSERT_TRUE(read.has_value()) << read.error().Text();
    // The outer value carries a query error; the inner optional is empty when no row has that key.
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(storedDifference(record, **read), "");
  }

  // For tables without a key: inserts the record and selects the only row.
  template <class T>
  void roundTripKeyless(T record, const std::string& table) {
    SCOPED_TRACE(table);
    // Keyless tables have no lookup by key, so the whole table is read back instead.
    ASSERT_TRUE(map_->Insert(record).has_value());
    const auto rows = map_->Select<T>("select * from " + table);
    ASSERT_TRUE(rows.has_value()) << rows.error().Text();
    // Asserted, not expected, so front() is never called on an empty result. One row is expected
    // because each keyless table gets a single insert here.
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(storedDifference(record, rows->front()), "");
  }

  // Rebuilt in every SetUp, so no mapper carries over between tests.
  std::unique_ptr<DbMap> map_;
};

TEST_F(RecordsTest, StoredRecordsReadBackAsWritten) {
  // Extreme values check that the columns keep full ranges: port 65535 and ram at the largest
  // int64.
  Server server{.machineId = "m1",
                .hoster = "hetzner",
                .communicationHost = "10.0.0.1",
                .communicationPort = 65535,
                .communicationToken = "secret",
                .hostname = "alpha",
                .ram = std::numeric_limits<int64_t>::max(),
                .uptime = 3600,
                .status = PackageStatusUpdating,
                .lastReported = 7,
                .firewallEnabled = true,
                .cost = 4.5f,
                .billingPeriod = 12,
                .relayClientId = 3,
                .serverName = "Alpha",
                .autoUpdate = true};
  // The server goes in first because the later records refer to machine id "m1".
  roundTrip(server, &Server::machineId);

  Cpu cpu{
      .vendor = "AMD", .model = "EPYC", .architecture = "x86_64", .coreCount = 2, .serverId = "m1"};
  roundTrip(cpu, &Cpu::id);
  // cpuId = 1 relies on the Cpu inserted just above receiving id 1.
  roundTrip(CpuCore{.clockSpeed = 2400.5, .name = "0", .cpuId = 1}, &CpuCore::id);
  roundTrip(Partition{.name = "/dev/sda1",
                      .size = 1 << 30,
                      .fileSystem = "ext4",
                      .mountpoint = "/",
                      .serverId = "m1"},
            &Partition::id);
  // A capacity of 1ull << 40 needs more than 32 bits, so the column must be 64-bit wide.
  roundTrip(BlockDevice{.serverId = "m1",
                        .name = "sda",
                        .family = "Samsung",
                        .smartStatus = false,
                        .rotationPerMinute = 7200,
                        .capacity = 1ull << 40,
                        .criticalTemperature = 80000},
            &BlockDevice::id);
  roundTrip(Interface{.mac = "aa:bb", .name = "eth0", .serverId = "m1"}, &Interface::id);
  // interfaceId = 1 likewise relies on the Interface above receiving id 1.
  roundTrip(Address{.address = "fe80::1", .isV6 = true, .interfaceId = 1}, &Address::id);
  roundTrip(OperatingSystem{.version = "12", .name = "Debian", .serverId = "m1"},
            &OperatingSystem::id);
  roundTrip(
      FirewallRule{
          .to = "22", .from = "Anywhere", .action = "allow", .protocol = "tcp", .serverId = "m1"},
      &FirewallRule::id);
  roundTrip(
      GlobalFirewallRule{.to = "22", .from = "Anywhere", .action = "allow", .protocol = "udp"},
      &GlobalFirewallRule::id);
  roundTrip(LogEntry{.timestamp = someTime, .message = "Setting up bash", .serverId = "m1"},
            &LogEntry::id);
  // The insert default of device_name stands in for whatever the record holds.
  roundTrip(NavariToken{.token = "pairing", .deviceName = ""}, &NavariToken::token);
  // The data point must exist before the three keyless data points below, which refer to "dp".
  roundTrip(DataPoint{.id = "dp",
                      .timestamp = someTime,
                      .serverId = "m1",
                      .ramUsed = 1,
                      .ramTotal = 2,
                      .swapAvailable = 3,
                      .cpuTemperature = 41.5f},
            &DataPoint::id);
  roundTripKeyless(
      CpuDataPoint{.usage = 12.25f, .cpuId = "0", .dataPointId = "dp", .timestamp = someTime},
      "cpu_data_point");
  roundTripKeyless(DiskDataPoint{.available = 1,
                                 .total = 2,
                                 .used = 1,
                                 .partition = "/",
                                 .dataPointId = "dp",
                                 .timestamp = someTime},
                   "disk_data_point");
  roundTripKeyless(
      BlockDeviceDataPoint{
          .device = "sda", .powerOnTime = 10, .dataPointId = "dp", .timestamp = someTime},
      "block_device_data_point");
  roundTripKeyless(AlertEntry{.timestamp = someTime,
                              .measurement = "disk",
                              .value = 93.5f,
                              .serverId = "m1",
                              .severity = "critical",
                              .identifier = "/"},
                   "alerts");
  // The bytes 0 and 255 check that the data column stores raw bytes unchanged, not text.
  roundTrip(DatabaseContainerGroup{.group = "web",
                                   .containersData = {'{', '}', 0, 255},
                                   .networksData = {'{', '}'},
                                   .id = "cg",
                                   .autoUpdate = true,
                                   .serverId = "m1"},
            &DatabaseContainerGroup::id);
  // The order is job, then run, then log line, since each refers to the id of the one before.
  roundTrip(RecurringContainer{.id = "rc",
                               .schedule = "*/5 * * * *",
                               .name = "backup",
                               .serverId = "m1",
                               .containerData = {'{', '}'}},
            &RecurringContainer::id);
  roundTrip(
      RecurringContainerRun{
          .id = "run", .recurringContainerId = "rc", .startTime = someTime, .endTime = someTime},
      &RecurringContainerRun::id);
  roundTrip(
      RecurringContainerLogEntry{
          .id = "line", .recurringContainerRunId = "run", .message = "done", .position = 3},
      &RecurringContainerLogEntry::id);
}

TEST(RecordJson, ServerAnswersCarryNoSecretsOrStorageDetails) {
  Server server{.machineId = "m1",
                .communicationToken = "secret-token",
                .relayClientId = 3,
                .relayServerId = 4};
  // The nested client carries its own secrets, which the encoding must drop as well.
  server.relayClient = RelayClient{.id = 3,
                                   .name = "c",
                                   .privateKey = "private",
                                   .presharedKey = "preshared",
                                   .relayServerId = 4};
  const auto text = json::Encode(server);
  EXPECT_EQ(text.find("secret-token"), std::string::npos) << text;
  EXPECT_EQ(text.find("private"), std::string::npos) << text;
  EXPECT_EQ(text.find("preshared"), std::string::npos) << text;
  // find and rfind agree only if the text occurs at most once. The exact text below has it once,
  // inside relayClient, so the server's own relayServerId is not encoded.
  EXPECT_EQ(text.find("relayServerId\":4"), text.rfind("relayServerId\":4")) << text;
  // The exact form also shows that communicationToken, relayClientId, privateKey and presharedKey
  // are absent.
  EXPECT_EQ(text, R"({"machineId":"m1","hoster":"","communicationHost":"","communicationPort":0,)"
                  R"("hostname":"","ram":0,"uptime":0,"status":0,"lastReported":0,)"
                  R"("firewallEnabled":false,"syncFirewall":false,"cost":0,"billingPeriod":0,)"
                  R"("serverName":"","isOnline":false,"autoUpdate":false,"dockerAvailable":false,)"
                  R"("relayClient":{"id":3,"name":"c","publicKey":"","relayServerId":4,)"
                  R"("allocatedIp":"","allowedIp":"","enabled":false}})");

  // A token in a request body is never taken over either.
  const auto decoded =
      json::Decode<Server>(R"({"machineId":"m2","communicationToken":"injected"})");
  ASSERT_TRUE(decoded.has_value());
  // The token in the input is ignored and the field keeps its empty default.
  EXPECT_EQ(decoded->communicationToken, "");
}

TEST(RecordJson, StoredGroupsAndRecurringContainersShowTheirStructuredForm) {
  DatabaseContainerGroup group{
      .group = "web", .containersData = {'x'}, .id = "cg", .serverId = "m1"};
  group.containers["app"] = Container{.image = "nginx"};
  // The raw bytes {'x'} do not appear: the encoding shows the containers map, an empty networks
  // object, and no serverId.
  EXPECT_EQ(json::Encode(group),
            R"({"group":"web","containers":{"app":{"image":"nginx"}},"networks":{},)"
            R"("id":"cg","autoUpdate":false})");

  RecurringContainer job{.id = "rc",
                         .schedule = "0 * * * *",
                         .name = "backup",
                         .serverId = "m1",
                         .containerData = {'x'}};
  job.container.image = "alpine";
  EXPECT_EQ(json::Encode(job),
            R"({"id":"rc","schedule":"0 * * * *","name":"backup","suspended":false,)"
            R"("container":{"image":"alpine"}})");
}

TEST(RecordJson, OptionalValuesFollowTheirDocumentedForm) {
  EXPECT_EQ(json::Encode(Package{.name = "vim", .mostRecentVersion = "9", .serverId = "m1"}),
            R"({"name":"vim","mostRecentVersion":"9","hasUpdate":false,)"
            R"("isAutoInstalled":false,"isInstalled":false,"summary":"","source":"",)"
            R"("architecture":""})");
  // The zero time encodes as year one, an empty identifier encodes as null, and serverId is
  // omitted.
  EXPECT_EQ(json::Encode(AlertEntry{.timestamp = record::ZeroTime, .measurement = "ram"}),
            R"({"timestamp":"0001-01-01T00:00:00Z","measurement":"ram","value":0,)"
            R"("severity":"","identifier":null})");
  // deviceName is absent from the encoding entirely, not written as an empty string.
  EXPECT_EQ(json::Encode(NavariToken{.token = "t"}), R"({"token":"t"})");
  // id and serverId are omitted, and the empty cores vector encodes as null.
  EXPECT_EQ(json::Encode(Cpu{.id = 1, .vendor = "AMD", .serverId = "m1"}),
            R"({"vendor":"AMD","model":"","architecture":"","coreCount":0,"cores":null})");
}

}  // namespace
}  // namespace skyvane::testing
