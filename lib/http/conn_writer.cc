#include "lib/http/conn_writer.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>

#include "lib/http/content_type.h"
#include "lib/http/http_date.h"

namespace skyvane::http {

namespace {

// An answer without a flush is buffered up to this size; beyond it the answer goes out chunked
// so that a large body does not sit in memory whole.
constexpr std::size_t kMaxBuffered = 1 << 20;

bool validHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (c <= ' ' || c == ':' || c >= 127) return false;
  }
  return true;
}

// Line breaks in a value would start a new header line (header injection): they become spaces.
void appendValue(std::string& out, std::string_view value) {
  for (char c : value) out.push_back((c == '\r' || c == '\n' || c == '\0') ? ' ' : c);
}

std::optional<std::uint64_t> parseLength(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

ConnWriter::ConnWriter(Sink sink, ConnWriterOptions options)
    : sink_(std::move(sink)), options_(options), keep_alive_(options.keep_alive) {}

void ConnWriter::WriteHeader(int status) {
  if (status_ != 0 || status < 200 || status > 999) return;
  status_ = status;
}

bool ConnWriter::bodyAllowed() const {
  return !(status_ == 204 || status_ == 304 || (status_ >= 100 && status_ < 200));
}

bool ConnWriter::Write(std::string_view data) {
  if (status_ == 0) WriteHeader(StatusOK);
  if (broken_ || !bodyAllowed()) return false;
  written_ += data.size();
  if (options_.head_request) {
    // Only the start is kept, to choose the content type.
    if (buffer_.size() < 512) buffer_.append(data.substr(0, 512 - buffer_.size()));
    return true;
  }
  buffer_.append(data);
  if (framing_ == Framing::Pending && buffer_.size() > kMaxBuffered) return Flush();
  if (framing_ != Framing::Pending && buffer_.size() > 64 * 1024) return Flush();
  return true;
}

bool ConnWriter::Flush() {
  if (broken_) return false;
  if (status_ == 0) WriteHeader(StatusOK);
  if (framing_ == Framing::Pending && !sendHead(std::nullopt)) return false;
  if (options_.head_request) {
    buffer_.clear();
    return true;
  }
  std::string pending;
  pending.swap(buffer_);
  return sendBody(pending);
}

bool ConnWriter::Finish() {
  if (status_ == 0) WriteHeader(StatusOK);
  if (framing_ == Framing::Pending) {
    std::uint64_t length = options_.head_request ? written_ : buffer_.size();
    if (!sendHead(length)) return false;
  }
  if (!options_.head_request && !buffer_.empty()) {
    std::string pending;
    pending.swap(buffer_);
    if (!sendBody(pending)) return false;
  }
  switch (framing_) {
    case Framing::Chunked:
      if (!send("0\r\n\r\n")) return false;
      break;
    case Framing::Length:
      // An answer shorter than it announced leaves the peer waiting: end the connection.
      if (length_left_ > 0 && !options_.head_request) keep_alive_ = false;
      break;
    case Framing::UntilClose:
      keep_alive_ = false;
      break;
    default:
      break;
  }
  return keep_alive_ && !broken_;
}

void ConnWriter::Discard() {
  if (HeadSent()) return;
  headers_ = Headers();
  status_ = 0;
  written_ = 0;
  buffer_.clear();
}

// buffered_length is set when the whole body is known (the handler has returned).
bool ConnWriter::sendHead(std::optional<std::uint64_t> buffered_length) {
  if (headers_.Get("Connection").find("close") != std::string::npos) keep_alive_ = false;

  const bool body = bodyAllowed();
  if (body && !headers_.Has("Content-Type") && written_ > 0 && !headers_.Has("Transfer-Encoding")) {
    headers_.Set("Content-Type", DetectContentType(buffer_));
  }
  std::optional<std::uint64_t> declared = parseLength(headers_.Get("Content-Length"));
  headers_.Del("Transfer-Encoding");
  if (!body) {
    framing_ = Framing::NoBody;
    headers_.Del("Content-Length");
  } else if (buffered_length && !(options_.head_request && declared)) {
    framing_ = Framing::Length;
    length_left_ = *buffered_length;
    if (*buffered_length > 0 || !options_.head_request) {
      headers_.Set("Content-Length", std::to_string(*buffered_length));
    }
  } else if (declared) {
    framing_ = Framing::Length;
    length_left_ = *declared;
  } else if (options_.version >= 11) {
    framing_ = Framing::Chunked;
    headers_.Del("Content-Length");
    if (!options_.head_request) headers_.Set("Transfer-Encoding", "chunked");
  } else {
    framing_ = Framing::UntilClose;
    headers_.Del("Content-Length");
    keep_alive_ = false;
  }
  if (options_.head_request && framing_ != Framing::Length) framing_ = Framing::NoBody;

  std::string head = fmt::format("HTTP/1.{} {} {}\r\n", options_.version >= 11 ? 1 : 0, status_,
                                 StatusText(status_));
  for (const auto& [name, value] : headers_) {
    if (!validHeaderName(name) || EqualFold(name, "Connection")) continue;
    head.append(name).append(": ");
    appendValue(head, value);
    head.append("\r\n");
  }
  if (!headers_.Has("Date"))
    head.append("Date: ").append(FormatHttpDate(std::chrono::system_clock::now())).append("\r\n");
  if (!keep_alive_) {
    head.append("Connection: close\r\n");
  } else if (options_.version < 11) {
    head.append("Connection: keep-alive\r\n");
  } else if (EqualFold(headers_.Get("Connection"), "keep-alive")) {
    head.append("Connection: keep-alive\r\n");
  }
  head.append("\r\n");
  return send(head);
}

bool ConnWriter::sendBody(std::string_view data) {
  if (data.empty()) return true;
  switch (framing_) {
    case Framing::Chunked:
      return send(fmt::format("{:x}\r\n", data.size())) && send(data) && send("\r\n");
    case Framing::Length: {
      // Bytes beyond the announced length would corrupt the next answer on this connection.
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), length_left_));
      length_left_ -= n;
      return send(data.substr(0, n));
    }
    case Framing::UntilClose:
      return send(data);
    default:
      return true;
  }
}

bool ConnWriter::send(std::string_view data) {
  if (broken_) return false;
  if (!sink_(data)) {
    broken_ = true;
    keep_alive_ = false;
  }
  return !broken_;
}

}  // namespace skyvane::http
