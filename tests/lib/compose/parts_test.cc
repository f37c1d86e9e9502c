// The small grammars inside compose values: ports, durations, command words, interpolation.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/compose/duration.h"
#include "lib/compose/interpolate.h"
#include "lib/compose/ports.h"
#include "lib/compose/words.h"

namespace skyvane::compose {
namespace {

// Each port becomes hostIp|published|target|protocol, joined by spaces, so one string compares a
// whole expansion.
std::string show(const std::vector<Port>& ports) {
  std::string out;
  for (const Port& p : ports) {
    if (!out.empty()) out += " ";
    out += p.hostIp + "|" + p.published + "|" + std::to_string(p.target) + "|" + p.protocol;
  }
  return out;
}

TEST(PortSpecTest, ShortSyntaxForms) {
  struct Case {
    const char* spec;
    const char* want;
  } cases[] = {
      {"80", "||80|tcp"},
      {"8080:80", "|8080|80|tcp"},
      {"8080:80/udp", "|8080|80|udp"},
      {"127.0.0.1:8080:80", "127.0.0.1|8080|80|tcp"},
      {"127.0.0.1::80", "127.0.0.1||80|tcp"},
      {"[::1]:8080:80", "::1|8080|80|tcp"},
      {"[::1]::53/udp", "::1||53|udp"},
      {"8000-8001:80-81", "|8000|80|tcp |8001|81|tcp"},
      {"80-82", "||80|tcp ||81|tcp ||82|tcp"},
      {"8000-8010:80", "|8000-8010|80|tcp"},
      {"5000:5000/SCTP", "|5000|5000|SCTP"},
  };
  // Ranges on both sides expand pair by pair, a published range with a single target stays one
  // entry, and the protocol keeps its case.
  for (const Case& c : cases) {
    // 100 is the count of ports still allowed, well above every case.
    auto ports = ParsePortSpec(c.spec, 100);
    ASSERT_TRUE(ports) << c.spec << ": " << ports.error().Text();
    EXPECT_EQ(show(*ports), c.want) << c.spec;
  }
}

TEST(PortSpecTest, RefusesWhatDockerRefuses) {
  for (const char* spec : {"", "abc", "80:", "8080:80/", "8000-8002:80-81", "::1:8080:80", "70000",
                           "81-80", "1:2:3:4", "8080:-80"}) {
    EXPECT_FALSE(ParsePortSpec(spec, 100)) << spec;
  }
  // The range is checked against the ports still allowed before any entry is made.
  auto big = ParsePortSpec("1-65535:1-65535", 1000);
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().Text().find("too many"), std::string::npos);
}

TEST(DurationTest, GoStyleDurations) {
  using std::chrono::nanoseconds;
  struct Case {
    const char* text;
    int64_t ns;
  } cases[] = {
      {"0", 0},
      {"30s", 30'000'000'000},
      {"1m30s", 90'000'000'000},
      {"1.5s", 1'500'000'000},
      {"300ms", 300'000'000},
      {"2h", 7'200'000'000'000},
      {"10us", 10'000},
      {"10\u00b5s", 10'000},
      {"7ns", 7},
      {"-1.5h", -5'400'000'000'000},
      {".5s", 500'000'000},
  };
  // Units range from ns to h, with both us and µs for microseconds; a sign and a leading dot are
  // accepted, and a bare 0 needs no unit.
  for (const Case& c : cases) {
    auto d = ParseDuration(c.text);
    ASSERT_TRUE(d) << c.text << ": " << d.error().Text();
    EXPECT_EQ(d->count(), c.ns) << c.text;
  }
  // 30 has no unit, 1x has an unknown one, and 3,000,000 hours (about 1.08e19 ns) or INT64_MAX
  // seconds both overflow a signed 64-bit nanosecond count.
  for (const char* bad : {"", "30", "s", "1x", "1.s.", "3000000h", "9223372036854775807s", "-"}) {
    EXPECT_FALSE(ParseDuration(bad)) << bad;
  }
}

TEST(SplitWordsTest, SplitsAsAShellDoes) {
  using W = std::vector<std::string>;
  struct Case {
    const char* line;
    W want;
  } cases[] = {
      {"nginx -g 'daemon off;'", {"nginx", "-g", "daemon off;"}},
      {R"(sh -c "echo \"hi\" \$HOME")", {"sh", "-c", R"(echo "hi" $HOME)"}},
      {R"(a\ b c)", {"a b", "c"}},
      {"  spaced\tout  ", {"spaced", "out"}},
      {"x '' y", {"x", "", "y"}},
      {R"("a"'b'c)", {"abc"}},
      {"", {}},
  };
  // Quotes join to the surrounding text, '' keeps an empty word, and an empty line gives no words.
  for (const Case& c : cases) {
    auto words = SplitWords(c.line);
    ASSERT_TRUE(words) << c.line;
    EXPECT_EQ(*words, c.want) << c.line;
  }
  EXPECT_FALSE(SplitWords("echo 'open"));
  EXPECT_FALSE(SplitWords("echo \"open"));
}

TEST(InterpolateTest, ResolvesAgainstTheGivenVariablesOnly) {
  // EMPTY is set but empty, which is what separates :- (unset or empty) from - (unset only).
  Variables vars{{"SET", "value"}, {"EMPTY", ""}};
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"plain", "plain"},
      {"$$HOME", "$HOME"},
      {"${SET}", "value"},
      {"$SET/x", "value/x"},
      {"${UNSET}", ""},
      {"$UNSET", ""},
      {"${UNSET:-fallback}", "fallback"},
      {"${EMPTY:-fallback}", "fallback"},
      {"${EMPTY-fallback}", ""},
      {"${UNSET-fallback}", "fallback"},
      {"${SET:+other}", "other"},
      {"${UNSET:+other}", ""},
      {"${UNSET:-${SET}-x}", "value-x"},
      {"${UNSET:-a}${UNSET:-b}", "ab"},
      {"${UNSET:-{braces}}", "{braces}"},
      {"a $$ b", "a $ b"},
  };
  // Nested defaults and several references in one value are resolved left to right.
  for (const Case& c : cases) {
    auto out = Interpolate(c.in, vars);
    ASSERT_TRUE(out) << c.in << ": " << out.error().Text();
    EXPECT_EQ(*out, c.want) << c.in;
  }
}

TEST(InterpolateTest, RefusesMalformedReferences) {
  // For example, a lone $ or $5 is not a reference, a name may not start with a digit, and ${A:}
  // lacks an operator.
  for (const char* bad : {"${", "${UNSET", "$", "price $5", "${1A}", "${A:}", "${A!x}"}) {
    EXPECT_FALSE(Interpolate(bad, {})) << bad;
  }
  auto required = Interpolate("${DB_PASSWORD:?set the password}", {});
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error().Text(),
            "required variable DB_PASSWORD is missing a value: set the password");
  // Nesting stops well before the stack does.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "${A:-";
  deep += std::string(5000, '}');
  EXPECT_FALSE(Interpolate(deep, {}));
}

}  // namespace
}  // namespace skyvane::compose
