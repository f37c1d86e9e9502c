// The compressed forms decode to the original bytes with the decoders browsers use.

#include "lib/compress/compress.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>

namespace skyvane::compress {
namespace {

std::string gunzip(const std::string& data, std::size_t size) {
  std::string out(size + 1, '\0');
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return "<no decoder>";
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return result == Z_STREAM_END ? out : "<broken stream>";
}

std::string unbrotli(const std::string& data, std::size_t size) {
  std::string out(size + 1, '\0');
  std::size_t n = out.size();
  if (BrotliDecoderDecompress(data.size(), reinterpret_cast<const std::uint8_t*>(data.data()), &n,
                              reinterpret_cast<std::uint8_t*>(out.data())) !=
      BROTLI_DECODER_RESULT_SUCCESS) {
    return "<broken stream>";
  }
  out.resize(n);
  return out;
}

TEST(CompressTest, FormsDecodeToTheOriginal) {
  std::string script;
  for (int i = 0; i < 2000; ++i)
    script += "export const value" + std::to_string(i) + " = " + std::to_string(i * 7) + ";\n";
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 2654435761u) >> 13));
  for (const std::string& data : {std::string(), std::string("a"), script, binary}) {
    auto gzip = Gzip(data);
    ASSERT_TRUE(gzip) << gzip.error().Text();
    EXPECT_EQ(gunzip(*gzip, data.size()), data);
    auto brotli = Brotli(data);
    ASSERT_TRUE(brotli) << brotli.error().Text();
    EXPECT_EQ(unbrotli(*brotli, data.size()), data);
  }
  // Text as the console's is worth compressing: both forms well below the original.
  EXPECT_LT(Gzip(script)->size(), script.size() / 3);
  EXPECT_LT(Brotli(script)->size(), Gzip(script)->size());
}

}  // namespace
}  // namespace skyvane::compress
