#include "lib/pg/codec.h"

#include <gtest/gtest.h>

#include <cmath>

#include "lib/pg/pool.h"
#include "tests/support/pg_fixture.h"

namespace skyvane::pg {
namespace {

using namespace std::chrono;

Time at(int y, unsigned mo, unsigned d, int h, int mi, int s, int us) {
  return time_point_cast<microseconds>(sys_days{year{y} / mo / d}) + hours{h} + minutes{mi} +
         seconds{s} + microseconds{us};
}

TEST(Codec, DecodesTimestampsWithAnyOffset) {
  struct Case {
    const char* text;
    Time want;
  } cases[] = {
      {"2024-05-01 12:30:00.25+02", at(2024, 5, 1, 10, 30, 0, 250000)},
      {"2024-05-01 12:30:00+05:30", at(2024, 5, 1, 7, 0, 0, 0)},
      {"0001-01-01 00:53:28+00:53:28", at(1, 1, 1, 0, 0, 0, 0)},
      {"2024-05-01 12:30:00.000001", at(2024, 5, 1, 12, 30, 0, 1)},
      {"12024-01-01 00:00:00+00", at(12024, 1, 1, 0, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    Time t;
    ASSERT_TRUE(Decode(c.text, t)) << c.text;
    EXPECT_EQ(t, c.want) << c.text;
  }
  Time t;
  EXPECT_FALSE(Decode("yesterday", t));
  EXPECT_FALSE(Decode("2024-02-30 00:00:00+00", t));
}

TEST(Codec, RejectsMalformedAndOutOfRangeNumbers) {
  int16_t small;
  EXPECT_FALSE(Decode("40000", small));
  uint32_t u;
  EXPECT_FALSE(Decode("-1", u));
  int64_t i;
  EXPECT_FALSE(Decode("12x", i));
  bool b;
  EXPECT_FALSE(Decode("yes", b));
}

class CodecRoundTrip : public testing::PgTest {};

// Every supported type goes to the server as a parameter and comes back decoded by column type.
TEST_F(CodecRoundTrip, ValuesSurviveTheServer) {
  auto pool = Pool::Create(Url());
  ASSERT_TRUE(pool);
  const Time when = at(2023, 12, 31, 23, 59, 59, 123456);
  const Bytes bytes{0, 1, 0x7f, 0x80, 0xff, '\\', '\''};
  auto res = (*pool)->Exec(
      "select $1::bool, $2::int2, $3::int8, $4::float4, $5::float8, $6::text, $7::bytea, "
      "$8::timestamptz, $9::numeric, $10::text, $11::float8",
      MakeParams(true, int16_t{-7}, int64_t{9007199254740993}, 93.5f, 0.1, "it's \"ok\"", bytes,
                 when, "12.50", std::optional<int>{}, -std::numeric_limits<double>::infinity()));
  ASSERT_TRUE(res) << res.error().Text();
  const Value want[] = {true,
                        int64_t{-7},
                        int64_t{9007199254740993},
                        93.5,
                        0.1,
                        std::string("it's \"ok\""),
                        bytes,
                        when,
                        std::string("12.50"),
                        std::monostate{},
                        -std::numeric_limits<double>::infinity()};
  for (int i = 0; i < 11; ++i) {
    auto v = res->Get(0, i);
    ASSERT_TRUE(v) << i << ": " << v.error().Text();
    EXPECT_EQ(*v, want[i]) << "column " << i;
  }
  EXPECT_EQ(*res->As<float>(0, 3), 93.5f);
  EXPECT_EQ(*res->As<std::optional<int>>(0, 9), std::nullopt);
  EXPECT_FALSE(res->As<int>(0, 9));  // NULL into a plain value
}

TEST_F(CodecRoundTrip, TimesReadBackInAnySessionTimeZone) {
  auto pool =
      Pool::Create(Url() + (Url().find('?') == std::string::npos ? "?" : "&") + "pool_max_conns=1");
  ASSERT_TRUE(pool);
  auto conn = (*pool)->Acquire();
  ASSERT_TRUE(conn);
  ASSERT_TRUE((*conn)->ExecSimple("set time zone 'Asia/Kolkata'"));
  const Time zero = at(1, 1, 1, 0, 0, 0, 0), now = at(2024, 2, 29, 6, 7, 8, 9);
  for (Time t : {zero, now}) {
    auto res = (*conn)->Exec("select $1::timestamptz", MakeParams(t));
    ASSERT_TRUE(res) << res.error().Text();
    EXPECT_EQ(*res->As<Time>(0, 0), t) << res->Text(0, 0);
  }
}

}  // namespace
}  // namespace skyvane::pg
