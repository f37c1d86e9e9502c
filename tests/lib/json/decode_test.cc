#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/json/json.h"
#include "tests/lib/json/records.h"

namespace skyvane::json::testing {
namespace {

using namespace std::chrono;
using ::testing::HasSubstr;

TEST(Decode, ReadsEveryKindOfField) {
  auto m = Decode<Machine>(R"({
    "machineId": "m-1", "hostname": "web-1", "port": -8, "cores": 255, "isOnline": true,
    "load": 1e2, "status": 2, "seen": "2026-01-02T04:00:00.5+01:00", "hoster": "Hetzner",
    "disks": [{"name": "sda", "usage": 93.5}], "tags": ["a", "b"],
    "counters": {"x": 1}, "note": "n", "relayId": 7})");
  ASSERT_TRUE(m.has_value()) << m.error().Text();
  EXPECT_EQ(m->machineId, "m-1");
  EXPECT_EQ(m->hostname, "web-1");
  EXPECT_EQ(m->port, -8);
  EXPECT_EQ(m->cores, 255);
  EXPECT_TRUE(m->online);
  EXPECT_EQ(m->load, 100);
  EXPECT_EQ(m->status, Status::Updating);
  EXPECT_EQ(m->seen, sys_days{year{2026} / 1 / 2} + hours{3} + milliseconds{500});
  EXPECT_EQ(m->hoster, "Hetzner");
  ASSERT_EQ(m->disks.size(), 1u);
  EXPECT_EQ(m->disks[0].usage, 93.5f);
  EXPECT_EQ(m->tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(m->counters, (std::map<std::string, std::int64_t>{{"x", 1}}));
  EXPECT_EQ(m->relayId, 7);
}

TEST(Decode, RoundTripsTheEncodedForm) {
  Machine m;
  m.machineId = "m-2";
  m.load = 0.30000000000000004;
  m.seen = sys_days{year{1999} / 12 / 31} + microseconds{1};
  m.disks = {{"<sda>", 0.1f}};
  m.counters = {{"b", -1}, {"a", 2}};
  auto back = Decode<Machine>(Encode(m));
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(Encode(*back), Encode(m));
}

TEST(Decode, KeysMatchWithoutCaseButExactMatchWins) {
  auto m = Decode<Machine>(R"({"MACHINEID": "upper", "Hostname": "h", "unknown": {"x": [1]}})");
  ASSERT_TRUE(m.has_value()) << m.error().Text();
  EXPECT_EQ(m->machineId, "upper");
  EXPECT_EQ(m->hostname, "h");

  // Each key is applied in document order; the later one wins whatever its case.
  m = Decode<Machine>(R"({"machineId": "exact", "MachineID": "folded"})");
  EXPECT_EQ(m->machineId, "folded");
  // A hidden field cannot be set from outside.
  m = Decode<Machine>(R"({"token": "injected", "-": "x"})");
  EXPECT_EQ(m->token, "");
}

TEST(Decode, NullLeavesValuesAloneAndEmptiesOptionalsListsAndMaps) {
  Machine m;
  m.hostname = "kept";
  m.port = 5;
  m.hoster = "h";
  m.tags = std::vector<std::string>{"t"};
  m.disks = {{"sda", 1}};
  m.counters = {{"k", 1}};
  ASSERT_TRUE(DecodeInto(R"({"hostname": null, "port": null, "seen": null, "hoster": null,
                             "tags": null, "disks": null, "counters": null})",
                         m));
  EXPECT_EQ(m.hostname, "kept");
  EXPECT_EQ(m.port, 5);
  EXPECT_FALSE(m.hoster.has_value());
  EXPECT_FALSE(m.tags.has_value());
  EXPECT_TRUE(m.disks.empty());
  EXPECT_TRUE(m.counters.empty());
}

TEST(Decode, WrongTypesAndOutOfRangeNumbersAreErrorsNamingTheField) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"port": "80"})", "cannot decode string into field Machine.port of type int32"},
      {R"({"port": 2147483648})", "cannot decode number 2147483648 into field Machine.port"},
      {R"({"port": 1.5})", "cannot decode number 1.5 into field Machine.port of type int32"},
      {R"({"cores": 256})", "cannot decode number 256 into field Machine.cores of type uint8"},
      {R"({"cores": -1})", "cannot decode number -1 into field Machine.cores of type uint8"},
      {R"({"relayId": 18446744073709551616})", "field Machine.relayId of type int64"},
      {R"({"isOnline": 1})", "cannot decode number 1 into field Machine.isOnline of type bool"},
      {R"({"hostname": false})", "cannot decode bool into field Machine.hostname of type string"},
      {R"({"disks": {}})", "cannot decode object into field Machine.disks of type list"},
      {R"({"disks": [{"usage": "full"}]})", "field Machine.disks.usage of type float32"},
      {R"({"disks": [{"usage": 1e39}]})", "field Machine.disks.usage of type float32"},
      {R"({"seen": "yesterday"})", "invalid RFC 3339 time \"yesterday\" in field Machine.seen"},
      {R"({"seen": 5})", "field Machine.seen of type time"},
      {R"({"counters": {"a": "b"}})", "field Machine.counters of type int64"},
      {R"([])", "cannot decode array into a value of type Machine"},
  };
  for (const auto& [doc, want] : cases) {
    auto m = Decode<Machine>(doc);
    ASSERT_FALSE(m.has_value()) << doc;
    EXPECT_THAT(m.error().Text(), HasSubstr(want)) << doc;
  }
}

TEST(Decode, MalformedDocumentsAreErrors) {
  for (const char* doc : {"", "{", R"({"port": 1,})", "nul", R"({"a": "\xff"})", "{} {}"}) {
    auto m = Decode<Machine>(doc);
    ASSERT_FALSE(m.has_value()) << doc;
    EXPECT_THAT(m.error().Text(), ::testing::StartsWith("json: ")) << doc;
  }
}

TEST(Decode, RefusesDeepNestingInsteadOfExhaustingTheStack) {
  const std::string deep =
      R"({"extra": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_THAT(Decode<Envelope>(deep).error().Text(), HasSubstr("nesting deeper than"));
  // Brackets inside strings do not count.
  const std::string text = R"({"kind": ")" + std::string(5000, '[') + R"(\"{"})";
  EXPECT_EQ(Decode<Envelope>(text).value().kind, std::string(5000, '[') + "\"{");
}

TEST(Decode, KeepsJsonValuesAndRawMessages) {
  auto e = Decode<Envelope>(
      R"({"kind": "k", "payload": {"b": [1, 2.5]}, "extra": {"z": 1, "a": null}})");
  ASSERT_TRUE(e.has_value()) << e.error().Text();
  EXPECT_EQ(nlohmann::json::parse(e->payload.text), nlohmann::json::parse(R"({"b":[1,2.5]})"));
  EXPECT_EQ(e->extra, nlohmann::json::parse(R"({"a":null,"z":1})"));
  EXPECT_EQ(Encode(*e), R"({"kind":"k","payload":{"b":[1,2.5]},"extra":{"a":null,"z":1}})");
}

TEST(Decode, TopLevelValuesOtherThanRecords) {
  EXPECT_EQ(Decode<std::vector<int>>("[1, 2]").value(), (std::vector<int>{1, 2}));
  EXPECT_EQ(Decode<float>("93.5").value(), 93.5f);
  EXPECT_EQ(Decode<std::optional<int>>("null").value(), std::nullopt);
  EXPECT_THAT(Decode<int>("\"1\"").error().Text(), HasSubstr("into a value of type int32"));
}

}  // namespace
}  // namespace skyvane::json::testing
