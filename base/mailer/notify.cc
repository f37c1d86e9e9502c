#include "base/mailer/notify.h"

#include "base/logging/logging.h"
#include "base/mailer/smtp.h"

namespace skyvane::mailer {

Status NotifyPackageStatus(const Options& options, const database::Server& server,
                           const std::vector<database::Package>& packages) {
  auto body = RenderUpdateMail(options.serverUrl, server, packages);
  if (!body) {
    logging::Error("Failed to compile template", {{"error", body.error()}});
    return std::unexpected(body.error());
  }
  const Message message{.from = options.smtp.from,
                        .to = options.smtp.to,
                        .subject = "Pending updates for server " + server.hostname,
                        .htmlBody = std::move(*body)};

  auto sent = SendMail(options, message);
  if (!sent) {
    const bool creating = sent.error().stage == SmtpStage::CreateClient;
    logging::Error(creating ? "Failed to create client" : "Failed to send message",
                   {{"error", sent.error().error}});
    return std::unexpected(sent.error().error);
  }
  logging::Info("Email sent successfully!");
  return {};
}

}  // namespace skyvane::mailer
