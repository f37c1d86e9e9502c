#include "base/logging/handler.h"

#include <iostream>
#include <memory>

#include "base/logging/alert_worker.h"
#include "base/logging/text_format.h"

namespace skyvane::logging {
namespace {

// The process-wide logger; replaced only by SetupLogging.
class DefaultLogger {
 public:
  std::shared_ptr<Handler> Get() {
    std::lock_guard lock(mu_);
    if (!handler_) handler_ = std::make_shared<Handler>(Options{});
    return handler_;
  }
  void Set(std::shared_ptr<Handler> handler) {
    std::lock_guard lock(mu_);
    handler_ = std::move(handler);
  }

 private:
  std::mutex mu_;
  std::shared_ptr<Handler> handler_;
};

// Never destroyed: an alert worker that nobody stopped may still log while the process exits.
DefaultLogger& defaultLogger() {
  static auto* logger = new DefaultLogger;
  return *logger;
}

}  // namespace

Handler::Handler(Options options)
    : level_(options.level),
      out_(options.out ? *options.out : std::cout),
      alerts_(std::move(options.alerts)) {}

void Handler::Handle(const Record& record) {
  const std::string line = FormatLine(record);
  // Before the writer lock: a full alert queue logs a warning through this same handler.
  if (record.level == Level::Error && alerts_) alerts_->Submit(record);
  std::lock_guard lock(writeMu_);
  out_.write(line.data(), static_cast<std::streamsize>(line.size()));
  out_.flush();
}

Level LevelFromSetting(std::string_view value) {
  if (value == "debug") return Level::Debug;
  if (value == "warn") return Level::Warn;
  if (value == "error") return Level::Error;
  return Level::Info;
}

void SetupLogging(Options options) {
  defaultLogger().Set(std::make_shared<Handler>(std::move(options)));
}

void Log(Level level, Message msg, std::initializer_list<Attr> attrs) {
  const std::shared_ptr<Handler> handler = defaultLogger().Get();
  if (!handler->Enabled(level)) return;
  handler->Handle(Record{
      .time = std::chrono::system_clock::now(),
      .level = level,
      .message = std::string(msg.text),
      .where = msg.where,
      .attrs = std::vector<Attr>(attrs),
  });
}

}  // namespace skyvane::logging
