#include <gtest/gtest.h>

#include "lib/json/json.h"
#include "tests/lib/json/records.h"

namespace skyvane::json::testing {
namespace {

using namespace std::chrono;

TEST(Encode, EmptyRecordKeepsFieldOrderWithEmptyListAndNullOptionals) {
  EXPECT_EQ(Encode(Machine{}),
            R"({"machineId":"","hostname":"","port":0,"cores":0,"isOnline":false,"load":0,)"
            R"("status":0,"seen":"0001-01-01T00:00:00Z","hoster":null,"disks":[],"tags":null,)"
            R"("counters":{}})");
}

TEST(Encode, FilledRecordNestsRecordsSortsMapsAndSkipsHiddenFields) {
  Machine m;
  m.machineId = "m-1";
  m.hostname = "web-1";
  m.token = "secret";
  m.port = -8;
  m.cores = 255;
  m.online = true;
  m.load = 0.1;
  m.status = Status::Updating;
  m.seen = sys_days{year{2026} / 1 / 2} + hours{3} + microseconds{500};
  m.hoster = "Hetzner";
  m.disks = {{"sda", 93.5f}, {"sdb", 0.1f}};
  m.tags = std::vector<std::string>{};
  m.counters = {{"zeta", 1}, {"Alpha", 2}, {"alpha", 3}};
  m.note = "n";
  m.relayId = 7;
  EXPECT_EQ(Encode(m),
            R"({"machineId":"m-1","hostname":"web-1","port":-8,"cores":255,"isOnline":true,)"
            R"("load":0.1,"status":2,"seen":"2026-01-02T03:00:00.0005Z","hoster":"Hetzner",)"
            R"("disks":[{"name":"sda","usage":93.5},{"name":"sdb","usage":0.1}],"tags":[],)"
            R"("counters":{"Alpha":2,"alpha":3,"zeta":1},"note":"n","relayId":7})");
}

TEST(Encode, EncodeLineEndsWithLineFeed) {
  EXPECT_EQ(EncodeLine(Disk{"a", 1}), "{\"name\":\"a\",\"usage\":1}\n");
  EXPECT_EQ(EncodeLine(std::vector<int>{}), "[]\n");
}

TEST(Encode, StringsAreEscapedForHtmlAndInvalidUtf8IsReplaced) {
  const std::pair<std::string, std::string> cases[] = {
      {"<script>&</script>", R"("\u003cscript\u003e\u0026\u003c/script\u003e")"},
      {"quote \" back \\ slash", R"("quote \" back \\ slash")"},
      {"\n\r\t\b\f\x01\x1f\x7f", "\"\\n\\r\\t\\b\\f\\u0001\\u001f\x7f\""},
      {"line\u2028para\u2029", R"("line\u2028para\u2029")"},
      {"Grüße ✓ 😀", "\"Grüße ✓ 😀\""},
      {"bad\xff\xfe end", R"("bad\ufffd\ufffd end")"},
      {"cut \xe2\x9c", R"("cut \ufffd\ufffd")"},
      {"overlong \xc0\xaf", R"("overlong \ufffd\ufffd")"},
      {"surrogate \xed\xa0\x80", R"("surrogate \ufffd\ufffd\ufffd")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Encode(in), want) << want;
}

TEST(Encode, FloatsWithoutJsonFormBecomeNull) {
  EXPECT_EQ(Encode(std::vector<double>{std::nan(""), INFINITY, 2.5}), "[null,null,2.5]");
}

TEST(Encode, PassesJsonValuesAndRawMessagesThrough) {
  Envelope e{.kind = "k",
             .payload = {R"({"a":[1,2]})"},
             .extra = nlohmann::json{{"z", "<"}, {"a", 1.5}, {"m", nullptr}}};
  EXPECT_EQ(Encode(e),
            R"({"kind":"k","payload":{"a":[1,2]},"extra":{"a":1.5,"m":null,"z":"\u003c"}})");
  EXPECT_EQ(Encode(Envelope{.kind = "k"}), R"({"kind":"k"})");
  EXPECT_EQ(Encode(RawMessage{}), "null");
}

}  // namespace
}  // namespace skyvane::json::testing
