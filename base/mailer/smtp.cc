#include "base/mailer/smtp.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "lib/text/base64.h"

namespace skyvane::mailer {
namespace {

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

std::unexpected<SmtpError> createFailure(std::string text) {
  return std::unexpected(SmtpError{SmtpStage::CreateClient, Error(ErrorKind::InvalidInput, text)});
}
std::unexpected<SmtpError> sendFailure(ErrorKind kind, std::string text) {
  return std::unexpected(SmtpError{SmtpStage::Send, Error(kind, std::move(text))});
}

// Header values are single lines: a host name with a line break must not add headers.
std::string headerValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

std::string encodedSubject(const std::string& subject) {
  const bool ascii = std::all_of(subject.begin(), subject.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return subject;
  return "=?UTF-8?B?" + text::Base64(subject) + "?=";
}

// A bare address for the envelope: "Name <a@b>" gives "<a@b>".
std::string envelopeAddress(std::string_view address) {
  const auto open = address.rfind('<');
  const auto close = address.rfind('>');
  if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
    return std::string(address.substr(open, close - open + 1));
  }
  return "<" + std::string(address) + ">";
}

std::string rfc5322Date() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

struct Upload {
  std::string_view data;
  std::size_t offset = 0;
};

size_t readUpload(char* out, size_t size, size_t count, void* userdata) {
  auto* upload = static_cast<Upload*>(userdata);
  const std::size_t n = std::min(size * count, upload->data.size() - upload->offset);
  std::memcpy(out, upload->data.data() + upload->offset, n);
  upload->offset += n;
  return n;
}

ErrorKind kindOf(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::TimedOut;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
      return ErrorKind::Unavailable;
    default:
      return ErrorKind::Protocol;
  }
}

}  // namespace

std::string FormatMessage(const Message& message, const std::string& date) {
  std::string out;
  out += "Date: " + date + "\r\n";
  out += "From: " + headerValue(message.from) + "\r\n";
  out += "To: " + headerValue(message.to) + "\r\n";
  out += "Subject: " + encodedSubject(headerValue(message.subject)) + "\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: text/html; charset=UTF-8\r\n";
  out += "Content-Transfer-Encoding: base64\r\n";
  out += "\r\n";
  const std::string body = text::Base64(message.htmlBody);
  for (std::size_t i = 0; i < body.size(); i += 76) out += body.substr(i, 76) + "\r\n";
  return out;
}

std::expected<void, SmtpError> SendMail(const Options& options, const Message& message) {
  const config::Mailer& smtp = options.smtp;
  if (smtp.server.empty()) return createFailure("no mail server is set (MAILER_SERVER)");
  if (smtp.port < 1 || smtp.port > 65535) {
    return createFailure(fmt::format("invalid mail server port {}", smtp.port));
  }
  if (smtp.server.find_first_of("/?#@ \r\n") != std::string::npos) {
    return createFailure("invalid mail server host name");
  }
  CurlHandle h(curl_easy_init());
  if (!h) return createFailure("cannot create the SMTP client");

  // Checked here rather than left to the server: an empty address would make curl send an
  // empty MAIL FROM, which some servers accept as a bounce.
  if (headerValue(message.from).empty()) {
    return sendFailure(ErrorKind::InvalidInput, "no sender address (MAILER_FROM)");
  }
  if (headerValue(message.to).empty()) {
    return sendFailure(ErrorKind::InvalidInput, "no recipient address (MAILER_TO)");
  }

  const std::string url = fmt::format("smtp://{}:{}", smtp.server, smtp.port);
  const std::string from = envelopeAddress(headerValue(message.from));
  Slist recipients(curl_slist_append(nullptr, envelopeAddress(headerValue(message.to)).c_str()));
  const std::string wire = FormatMessage(message, rfc5322Date());
  Upload upload{.data = wire};
  char errorBuffer[CURL_ERROR_SIZE] = {0};

  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.caFile.c_str());
  curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN");
  curl_easy_setopt(c, CURLOPT_USERNAME, smtp.user.c_str());
  curl_easy_setopt(c, CURLOPT_PASSWORD, smtp.password.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, readUpload);
  curl_easy_setopt(c, CURLOPT_READDATA, &upload);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(wire.size()));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);

  const CURLcode code = curl_easy_perform(c);
  if (code == CURLE_OK) return {};
  long reply = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply);
  // curl's texts name the stage and the server's reply code; they never carry the credentials.
  std::string text = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code);
  if (reply != 0) text += fmt::format(" (server reply {})", reply);
  return sendFailure(kindOf(code), "smtp " + url + ": " + text);
}

}  // namespace skyvane::mailer
