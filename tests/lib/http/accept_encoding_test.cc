// Choosing the coding of an answer from the client's Accept-Encoding.

#include "lib/http/accept_encoding.h"

#include <gtest/gtest.h>

#include <array>

namespace skyvane::http {
namespace {

TEST(AcceptEncodingTest, ChoosesByWeightThenByTheServersOrder) {
  const std::array<std::string_view, 2> both{"br", "gzip"};
  const struct {
    std::string_view header;
    std::string_view chosen;
  } cases[] = {
      {"", ""},  // no header: no coding
      {"gzip, deflate, br, zstd", "br"},
      {"gzip, br", "br"},  // equal weights: the server's order
      {"GZIP", "gzip"},
      {"gzip;q=1.0, br;q=0.5", "gzip"},
      {"br;q=0, gzip", "gzip"},
      {"br;q=0.000, gzip;q=0", ""},
      {"deflate, compress", ""},
      {"*", "br"},
      {"*;q=0.5, br;q=0", "gzip"},
      {"br;q=0.4, identity;q=0.5", ""},  // the client prefers the file as it is
      {"identity;q=0, gzip", "gzip"},
      {"identity;q=0", ""},  // nothing acceptable: sent uncoded rather than refused
      {"*;q=0", ""},
      {"br;q=2, gzip", "gzip"},  // out of range: counts as a refusal
      {"br;q=abc, gzip", "gzip"},
      {" br ; q=0.8 ,gzip ;q=0.9", "gzip"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseEncoding(c.header, both), c.chosen) << c.header;
  }
  const std::array<std::string_view, 1> gzipOnly{"gzip"};
  EXPECT_EQ(ChooseEncoding("br", gzipOnly), "");
  EXPECT_EQ(ChooseEncoding("br, gzip;q=0.1", gzipOnly), "gzip");
  EXPECT_EQ(ChooseEncoding("gzip, br", {}), "");
}

}  // namespace
}  // namespace skyvane::http
