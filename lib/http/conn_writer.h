#pragma once

// The server's ResponseWriter: buffers the answer until the handler returns or flushes, then frames
// it (Content-Length, chunked, or until close for HTTP/1.0 clients).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/http/response_writer.h"

namespace skyvane::http {

struct ConnWriterOptions {
  bool head_request = false;
  int version = 11;
  bool keep_alive = true;  // what the request asked for
};

class ConnWriter : public ResponseWriter {
 public:
  // sink writes all bytes or answers false.
  using Sink = std::function<bool(std::string_view)>;

  ConnWriter(Sink sink, ConnWriterOptions options);

  Headers& Header() override { return headers_; }
  void WriteHeader(int status) override;
  bool Write(std::string_view data) override;
  bool Flush() override;
  int Status() const override { return status_; }
  std::uint64_t BytesWritten() const override { return written_; }

  // Sends the rest and ends the answer; answers whether the connection may serve another request.
  bool Finish();
  bool HeadSent() const { return framing_ != Framing::Pending; }
  // Drops an answer whose head is not sent yet, so that an error answer can replace it.
  void Discard();

 private:
  enum class Framing { Pending, Length, Chunked, UntilClose, NoBody };

  bool bodyAllowed() const;
  bool sendHead(std::optional<std::uint64_t> buffered_length);
  bool sendBody(std::string_view data);
  bool send(std::string_view data);

  Sink sink_;
  ConnWriterOptions options_;
  Headers headers_;
  int status_ = 0;
  std::uint64_t written_ = 0;
  std::string buffer_;
  Framing framing_ = Framing::Pending;
  std::uint64_t length_left_ = 0;  // Length framing: bytes the head announced and not yet sent
  bool keep_alive_ = true;
  bool broken_ = false;
};

}  // namespace skyvane::http
