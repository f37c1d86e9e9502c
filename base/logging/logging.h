#pragma once

// The process-wide structured logger: one key=value line per record on standard output.
//
//   logging::Info("Serving at :8090");
//   logging::Error("Failed to fetch packages", {{"error", err}, {"server", host}});
//
// Until SetupLogging runs (for example in the tests of a library), records at info level and
// above go to standard output and no alert is raised.

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "lib/error/error.h"

namespace skyvane::logging {

enum class Level : int { Debug = -4, Info = 0, Warn = 4, Error = 8 };

// An attribute value keeps its kind, so the line and the alert text can render it properly.
using Value = std::variant<std::string, std::int64_t, double, bool>;

struct Attr {
  Attr(std::string_view k, std::string_view v) : key(k), value(std::string(v)) {}
  Attr(std::string_view k, const char* v) : key(k), value(std::string(v)) {}
  Attr(std::string_view k, const std::string& v) : key(k), value(v) {}
  Attr(std::string_view k, const skyvane::Error& e) : key(k), value(e.Text()) {}
  Attr(std::string_view k, bool v) : key(k), value(v) {}
  Attr(std::string_view k, double v) : key(k), value(v) {}
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) Attr(std::string_view k, I v)
      : key(k), value(static_cast<std::int64_t>(v)) {}

  std::string key;
  Value value;
};

// The message of a record, with the position of the logging call captured implicitly.
struct Message {
  template <class S>
  requires std::is_convertible_v<const S&, std::string_view> Message(
      const S& text, std::source_location where = std::source_location::current())
      : text(text), where(where) {}

  std::string_view text;
  std::source_location where;
};

class AlertWorker;

struct Options {
  Level level = Level::Info;
  std::ostream* out = nullptr;  // standard output when null; must outlive the logger
  // Receives every record at exactly error level; no alerts when null. The logger keeps a
  // reference, the application another to stop the worker at shutdown.
  std::shared_ptr<AlertWorker> alerts;
};

// The LOG_LEVEL rule: exactly "debug", "warn" or "error" select those levels, anything else
// (also an empty or unset value, or "DEBUG") selects info.
Level LevelFromSetting(std::string_view value);

// Installs the process-wide logger. The process's own set-up, with ntfy alerts, is in
// base/logging/setup.h; libraries and their tests link skyvane_logging alone.
void SetupLogging(Options options);

void Log(Level level, Message msg, std::initializer_list<Attr> attrs = {});
inline void Debug(Message msg, std::initializer_list<Attr> attrs = {}) {
  Log(Level::Debug, msg, attrs);
}
inline void Info(Message msg, std::initializer_list<Attr> attrs = {}) {
  Log(Level::Info, msg, attrs);
}
inline void Warn(Message msg, std::initializer_list<Attr> attrs = {}) {
  Log(Level::Warn, msg, attrs);
}
inline void Error(Message msg, std::initializer_list<Attr> attrs = {}) {
  Log(Level::Error, msg, attrs);
}

}  // namespace skyvane::logging
