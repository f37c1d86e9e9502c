#include "base/activity/store.h"

#include <fmt/format.h>

#include <charconv>

#include "lib/pg/codec.h"

namespace skyvane::activity {
namespace {

constexpr const char* outcomeSuccess = "success";
constexpr const char* outcomeError = "error";

std::string paramsText(const nlohmann::json& params) {
  // Parameters come from requests: text that is not UTF-8 is replaced rather than refused.
  return params.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The where clause of a filter, with its values in `params` ($1, $2, ... in order).
std::string whereClause(const Filter& f, pg::Params& params) {
  std::string where = "true";
  auto add = [&](std::string_view condition, pg::Param value) {
    params.push_back(std::move(value));
    where += fmt::format(" and {}", fmt::format(fmt::runtime(condition), params.size()));
  };
  if (f.serverId == FleetTarget) {
    where += " and server_id is null";
  } else if (!f.serverId.empty()) {
    add("server_id = ${}", f.serverId);
  }
  if (!f.actor.empty()) {
    params.push_back(f.actor);
    where += fmt::format(" and (actor_name = ${0} or actor_id = ${0})", params.size());
  }
  if (!f.action.empty()) add("action = ${}", f.action);
  if (f.from) add("at >= ${}", pg::ToParam(*f.from));
  if (f.to) add("at < ${}", pg::ToParam(*f.to));
  if (f.after) {
    params.push_back(pg::ToParam(f.after->at));
    params.push_back(pg::ToParam(f.after->id));
    where += fmt::format(" and (at, id) < (${}, ${})", params.size() - 1, params.size());
  }
  return where;
}

}  // namespace

Status Record(dbmap::SqlExecutor& db, const Entry& e) {
  std::optional<std::string> server;
  if (!e.serverId.empty()) server = e.serverId;
  auto done = db.Exec(
      "insert into activity (at, actor_kind, actor_id, actor_name, action, server_id, params, "
      "outcome, error, request_id) values ($1, $2, $3, $4, $5, $6, $7::jsonb, $8, $9, $10)",
      e.at, e.actor.kind, e.actor.id, e.actor.name, e.action, server, paramsText(e.params),
      std::string(e.error.empty() ? outcomeSuccess : outcomeError), e.error, e.requestId);
  if (!done) return Fail("record activity", done.error());
  return {};
}

std::string EncodeCursor(const Cursor& cursor) {
  return fmt::format("{}.{}", cursor.at.time_since_epoch().count(), cursor.id);
}

std::optional<Cursor> DecodeCursor(std::string_view text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::int64_t micros = 0;
  std::int64_t id = 0;
  auto whole = [](std::string_view part, std::int64_t& out) {
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
    return !part.empty() && ec == std::errc() && end == part.data() + part.size();
  };
  if (!whole(text.substr(0, dot), micros) || !whole(text.substr(dot + 1), id)) return std::nullopt;
  return Cursor{record::Time(std::chrono::microseconds(micros)), id};
}

Result<std::vector<StoredEntry>> List(dbmap::SqlExecutor& db, const Filter& filter) {
  pg::Params params;
  const std::string where = whereClause(filter, params);
  params.push_back(pg::ToParam(static_cast<std::int64_t>(filter.limit)));
  const std::string sql = fmt::format(
      "select id, at, actor_kind, actor_id, actor_name, action, coalesce(server_id, '{}'), "
      "params::text, outcome, error, request_id from activity where {} "
      "order by at desc, id desc limit ${}",
      FleetTarget, where, params.size());
  auto rows = db.ExecParams(sql, params);
  if (!rows) return Fail("list activity", rows.error());
  std::vector<StoredEntry> out;
  out.reserve(static_cast<std::size_t>(rows->Rows()));
  for (int i = 0; i < rows->Rows(); ++i) {
    auto id = rows->As<std::int64_t>(i, 0);
    auto at = rows->As<record::Time>(i, 1);
    if (!id || !at) return Fail("read activity", !id ? id.error() : at.error());
    auto text = [&](int col) { return std::string(rows->Text(i, col)); };
    out.push_back(StoredEntry{.id = *id,
                              .at = *at,
                              .actorKind = text(2),
                              .actorId = text(3),
                              .actorName = text(4),
                              .action = text(5),
                              .target = text(6),
                              .params = json::RawMessage{text(7)},
                              .outcome = text(8),
                              .error = text(9),
                              .requestId = text(10)});
  }
  return out;
}

}  // namespace skyvane::activity
