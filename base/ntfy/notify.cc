#include "base/ntfy/notify.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/logging/logging.h"
#include "base/ntfy/basic_auth.h"
#include "lib/http/client.h"
#include "lib/json/json.h"

namespace skyvane::ntfy {
namespace {

// The message as ntfy's publish endpoint reads it, keys in this order.
struct Publication {
  std::string topic;
  std::string message;
  std::string title;
  std::optional<int> priority;
};
SKYVANE_RECORD(Publication, SKYVANE_FIELD(Publication, topic, "-", "topic"),
               SKYVANE_FIELD(Publication, message, "-", "message,omitempty"),
               SKYVANE_FIELD(Publication, title, "-", "title,omitempty"),
               SKYVANE_FIELD(Publication, priority, "-", "priority,omitempty"));

// "scheme://user:secret@host/" as "scheme://user:xxxxx@host/": a password written into the
// server address must not reach the log either.
std::string redactUserinfo(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const size_t start = scheme + 3;
  const size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const std::string_view authority = url.substr(start, end - start);
  const size_t at = authority.rfind('@');
  const size_t colon = authority.find(':');
  if (at == std::string_view::npos || colon == std::string_view::npos || colon > at) {
    return std::string(url);
  }
  return fmt::format("{}xxxxx{}", url.substr(0, start + colon + 1), url.substr(start + at));
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty() || from == to) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

Status checkAnswer(const http::ClientResponse& response) {
  if (response.status < 200 || response.status > 299) {
    return Fail(fmt::format("non-200 http response code from server: {}", response.status));
  }
  // The answer is ntfy's record of the message; it only has to be one.
  try {
    const auto answer = nlohmann::json::parse(response.body);
    if (!answer.is_object() && !answer.is_null()) return Fail("unexpected answer from server");
  } catch (const nlohmann::json::exception& e) {
    return Fail("decoding answer from server", Error(e.what()));
  }
  return {};
}

}  // namespace

Client::Client(Options options)
    : options_(std::move(options)),
      authorization_(BasicAuthorization(options_.user, options_.password)),
      redactedServer_(redactUserinfo(options_.server)) {}

void Client::SendFatalErrorNotification(std::string_view title, std::string_view message,
                                        std::chrono::milliseconds timeLimit) const {
  if (AlertsSuppressed()) return;
  SendMessage(title, message, PriorityMax, timeLimit);
}

void Client::SendMessage(std::string_view title, std::string_view message, int priority,
                         std::chrono::milliseconds timeLimit) const {
  if (auto url = boost::urls::parse_uri_reference(options_.server); !url) {
    logging::Warn(
        "Failed to create publisher",
        {{"error", fmt::format("parse \"{}\": {}", redactedServer_, url.error().message())}});
    return;
  }
  const Publication publication{
      .topic = options_.topic,
      .message = std::string(message),
      .title = std::string(title),
      .priority = priority > 0 ? std::optional<int>(priority) : std::nullopt,
  };
  const http::ClientRequest request{
      .method = "POST",
      .url = options_.server,
      .headers = {{"Content-Type", "application/json"}, {"Authorization", authorization_}},
      .body = json::Encode(publication),
      .timeout = std::min(options_.timeout, timeLimit),
      .ca_file = options_.caFile,
      // The answer is a short JSON document; only its status is read.
      .max_body_bytes = 64 * 1024,
  };
  Result<http::ClientResponse> response = http::Do(request);
  Status status = response ? checkAnswer(*response) : std::unexpected(response.error());
  if (status) return;
  std::string error = status.error().Text();
  replaceAll(error, options_.server, redactedServer_);
  logging::Warn("Failed to send notification", {{"error", error}});
}

}  // namespace skyvane::ntfy
