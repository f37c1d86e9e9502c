/*
 * Wraps the one-shot zlib and brotli encoders. Each sizes its output to the encoder's worst-case
 * bound, compresses the whole input in one call, then shrinks the string to the bytes written.
 * DeflateStream ends the zlib stream on each return once it has been opened.
 */
#include "lib/compress/compress.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <cstdint>

namespace skyvane::compress {
namespace {

struct DeflateStream {
  z_stream z{};
  bool open = false;
  ~DeflateStream() {
    if (open) deflateEnd(&z);
  }
};

}  // namespace

Result<std::string> Gzip(std::string_view data, Effort effort) {
  // avail_in is a 32-bit uInt, so larger inputs are refused before the casts below.
  if (data.size() > UINT32_MAX) return Fail(ErrorKind::TooLarge, "gzip: the data is too large");
  DeflateStream stream;
  // Window bits 15 + 16 ask zlib for a gzip header and trailer instead of zlib's own.
  const int level = effort == Effort::Best ? Z_BEST_COMPRESSION : Z_BEST_SPEED;
  if (deflateInit2(&stream.z, level, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Fail("gzip: cannot start the encoder");
  }
  // Set only after a successful init, so deflateEnd never runs on a stream that never started.
  stream.open = true;
  // deflateBound covers the whole output, including the gzip header and trailer, so the single
  // Z_FINISH call has room to reach Z_STREAM_END.
  std::string out(deflateBound(&stream.z, data.size()), '\0');
  stream.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.z.avail_in = static_cast<uInt>(data.size());
  stream.z.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream.z, Z_FINISH) != Z_STREAM_END) {
    return Fail("gzip: the data did not compress");
  }
  out.resize(stream.z.total_out);
  return out;
}

Result<std::string> Brotli(std::string_view data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  // The bound is 0 when the input is too large for the encoder to bound.
  if (size == 0) return Fail(ErrorKind::TooLarge, "brotli: the data is too large");
  std::string out(size, '\0');
  // size goes in as the buffer's capacity and comes back as the length written.
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             data.size(), reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    return Fail("brotli: the data did not compress");
  }
  out.resize(size);
  return out;
}

}  // namespace skyvane::compress
