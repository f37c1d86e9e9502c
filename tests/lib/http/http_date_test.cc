#include "lib/http/http_date.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace skyvane::http {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

TEST(HttpDateTest, ParsesTheThreeFormsAndRefusesOthers) {
  const system_clock::time_point day{seconds(784111777)};  // Sun, 06 Nov 1994 08:49:37 GMT
  struct Case {
    const char* text;
    std::optional<system_clock::time_point> want;
  };
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", day},
      {"Sunday, 06-Nov-94 08:49:37 GMT", day},
      {"Sun Nov  6 08:49:37 1994", day},
      {"Sun, 06 Nov 1994 08:49:37 GMT trailing", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
      // Beyond what the clock holds: a client's header must not make the conversion overflow.
      {"Tue, 16 Dec 6110 00:00:00 GMT", std::nullopt},
      {"Fri, 01 Jan 1000 00:00:00 GMT", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseHttpDate(c.text), c.want);
  }
}

TEST(HttpDateTest, FormatsWhatItParses) {
  const system_clock::time_point day{seconds(784111777)};
  EXPECT_EQ(FormatHttpDate(day), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(ParseHttpDate(FormatHttpDate(day)), day);
}

}  // namespace
}  // namespace skyvane::http
