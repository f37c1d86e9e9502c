// The activity trail as the console and exports read it: newest first, filtered by server,
// actor, action and time, a page at a time by the last entry of the page before.

#include <optional>
#include <string>
#include <vector>

#include "base/activity/store.h"
#include "base/api/common/context.h"
#include "base/api/common/error_response.h"
#include "base/api/ui/activity_csv.h"
#include "base/api/ui/handlers.h"
#include "base/api/ui/query.h"
#include "lib/http/status.h"
#include "lib/json/json.h"
#include "lib/json/time.h"

namespace skyvane::api::ui {
namespace {

constexpr int64_t defaultPage = 100;
// Rows per read while an export walks the whole filter.
constexpr int exportPage = 1000;

struct ActivityPage {
  std::vector<activity::StoredEntry> entries;
  std::optional<std::string> next;  // the cursor of the next page; null on the last one
};
SKYVANE_RECORD(ActivityPage, SKYVANE_FIELD(ActivityPage, entries, "-", "entries"),
               SKYVANE_FIELD(ActivityPage, next, "-", "next"));

// The filter of the query, or the reason it is not one.
Result<activity::Filter> filterOf(const http::Request& r) {
  activity::Filter f;
  f.serverId = r.Query("server");
  f.actor = r.Query("actor");
  f.action = r.Query("action");
  for (auto [name, bound] : {std::pair{"from", &f.from}, std::pair{"to", &f.to}}) {
    const std::string text = r.Query(name);
    if (text.empty()) continue;
    auto time = json::ParseTime(text);
    if (!time) return Fail(ErrorKind::InvalidInput, std::string("invalid ") + name, time.error());
    *bound = *time;
  }
  if (const std::string cursor = r.Query("cursor"); !cursor.empty()) {
    f.after = activity::DecodeCursor(cursor);
    if (!f.after) return Fail(ErrorKind::InvalidInput, "invalid cursor");
  }
  f.limit = static_cast<int>(std::max<int64_t>(1, queryLimit(r, defaultPage)));
  return f;
}

}  // namespace

void getActivity(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  auto filter = filterOf(r);
  if (!filter) {
    return common::WriteError(w, http::StatusBadRequest, "Invalid activity filter", filter.error());
  }
  auto entries = activity::List(d.db, *filter);
  if (!entries) return common::WriteStoreError(w, "Failed to fetch activity", entries.error());
  ActivityPage page{std::move(*entries), std::nullopt};
  if (static_cast<int>(page.entries.size()) == filter->limit) {
    const activity::StoredEntry& last = page.entries.back();
    page.next = activity::EncodeCursor({last.at, last.id});
  }
  common::WriteJson(w, json::EncodeLine(page));
}

void getActivityCsv(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  auto filter = filterOf(r);
  if (!filter) {
    return common::WriteError(w, http::StatusBadRequest, "Invalid activity filter", filter.error());
  }
  filter->limit = exportPage;
  // The first page decides the status; the rest follow as they are read, so an export of a
  // year holds one page in memory at a time.
  auto entries = activity::List(d.db, *filter);
  if (!entries) return common::WriteStoreError(w, "Failed to fetch activity", entries.error());
  w.Header().Set("Content-Type", "text/csv; charset=utf-8");
  w.Header().Set("Content-Disposition", "attachment; filename=\"activity.csv\"");
  w.WriteHeader(http::StatusOK);
  w.Write(ActivityCsvHeader());
  while (!entries->empty() && !r.stop.stop_requested()) {
    w.Write(ActivityCsvRows(*entries));
    if (static_cast<int>(entries->size()) < exportPage || !w.Flush()) return;
    filter->after = activity::Cursor{entries->back().at, entries->back().id};
    entries = activity::List(d.db, *filter);
    // The status is sent: a failure now can only cut the export short, which the missing
    // rows show; the log says why.
    if (!entries) return;
  }
}

}  // namespace skyvane::api::ui
