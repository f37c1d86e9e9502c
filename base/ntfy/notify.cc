#include "base/ntfy/notify.h"

#include <fmt/format.h>

#include <boost/url/parse.hpp>
#include <cstdlib>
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

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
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

void SendFatalErrorNotification(std::string_view title, std::string_view message) {
  if (env("ENV") == "dev") return;
  SendMessage(title, message, PriorityMax);
}

void SendMessage(std::string_view title, std::string_view message, int priority,
                 std::chrono::milliseconds timeout) {
  const std::string server = env("NTFY_SERVER");
  if (auto url = boost::urls::parse_uri_reference(server); !url) {
    logging::Warn("Failed to create publisher",
                  {{"error", fmt::format("parse \"{}\": {}", server, url.error().message())}});
    return;
  }
  const Publication publication{
      .topic = env("NTFY_TOPIC"),
      .message = std::string(message),
      .title = std::string(title),
      .priority = priority > 0 ? std::optional<int>(priority) : std::nullopt,
  };
  const http::ClientRequest request{
      .method = "POST",
      .url = server,
      .headers = {{"Content-Type", "application/json"},
                  {"Authorization", BasicAuthorization(env("NTFY_USER"), env("NTFY_PASSWORD"))}},
      .body = json::Encode(publication),
      .timeout = timeout,
  };
  Result<http::ClientResponse> response = http::Do(request);
  Status status = response ? checkAnswer(*response) : std::unexpected(response.error());
  if (!status) logging::Warn("Failed to send notification", {{"error", status.error()}});
}

}  // namespace skyvane::ntfy
