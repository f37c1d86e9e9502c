#include "base/api/ui/activity_csv.h"

#include <initializer_list>
#include <string_view>

#include "lib/json/time.h"

namespace skyvane::api::ui {
namespace {

void cell(std::string& out, std::string_view text) {
  out.push_back('"');
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
    out.push_back('\'');
  }
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

void line(std::string& out, std::initializer_list<std::string_view> cells) {
  bool first = true;
  for (std::string_view text : cells) {
    if (!first) out.push_back(',');
    first = false;
    cell(out, text);
  }
  out += "\r\n";
}

}  // namespace

std::string ActivityCsvHeader() {
  std::string out;
  line(out, {"time", "actor kind", "actor id", "actor", "action", "target", "parameters", "outcome",
             "error", "request id"});
  return out;
}

std::string ActivityCsvRows(std::span<const activity::StoredEntry> entries) {
  std::string out;
  for (const activity::StoredEntry& e : entries) {
    line(out, {json::FormatTime(e.at), e.actorKind, e.actorId, e.actorName, e.action, e.target,
               e.params.text, e.outcome, e.error, e.requestId});
  }
  return out;
}

}  // namespace skyvane::api::ui
