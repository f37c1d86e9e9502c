#include "lib/pg/connection.h"

#include <fmt/format.h>
#include <libpq-fe.h>
#include <poll.h>

#include <vector>

#include "lib/pg/errors.h"

namespace skyvane::pg {
namespace {

std::string trimmed(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

void Connection::Finish::operator()(pg_conn* c) const { PQfinish(c); }

Result<Connection> Connection::Open(const ConnParams& params) {
  std::vector<const char*> keys, values;
  for (const auto& [k, v] : params) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  Connection conn(PQconnectdbParams(keys.data(), values.data(), 0));
  if (!conn.conn_) return Fail("failed to connect to the database: out of memory");
  if (PQstatus(conn.conn_.get()) != CONNECTION_OK) {
    return Fail("failed to connect to the database",
                Error(trimmed(PQerrorMessage(conn.conn_.get()))));
  }
  // Server notices ("already exists, skipping" and the like) are not failures; libpq would
  // print them to standard error, where they would mix with the log lines.
  PQsetNoticeProcessor(conn.conn_.get(), [](void*, const char*) {}, nullptr);
  return conn;
}

Error Connection::sessionError(std::string_view what) {
  if (PQstatus(conn_.get()) == CONNECTION_BAD) broken_ = true;
  return Error(fmt::format("{}: {}", what, trimmed(PQerrorMessage(conn_.get()))));
}

Result<QueryResult> Connection::check(pg_result* raw) {
  QueryResult res(raw);
  if (!raw) return std::unexpected(sessionError("statement failed"));
  switch (PQresultStatus(raw)) {
    case PGRES_COMMAND_OK:
    case PGRES_TUPLES_OK:
    case PGRES_EMPTY_QUERY:
      return res;
    default:
      break;
  }
  const char* state = PQresultErrorField(raw, PG_DIAG_SQLSTATE);
  const char* primary = PQresultErrorField(raw, PG_DIAG_MESSAGE_PRIMARY);
  const char* severity = PQresultErrorField(raw, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (PQstatus(conn_.get()) == CONNECTION_BAD || (state && IsConnectionState(state))) {
    broken_ = true;
  }
  if (!state || !primary) return std::unexpected(sessionError("statement failed"));
  return Fail(fmt::format("{}: {} (SQLSTATE {})", severity ? severity : "ERROR", primary, state));
}

Result<QueryResult> Connection::Exec(std::string_view sql, const Params& params) {
  if (broken_) return Fail("connection is closed");
  const std::string text(sql);
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  return check(PQexecParams(conn_.get(), text.c_str(), static_cast<int>(params.size()), nullptr,
                            values.data(), nullptr, nullptr, 0));
}

Result<QueryResult> Connection::ExecSimple(std::string_view sql) {
  if (broken_) return Fail("connection is closed");
  const std::string text(sql);
  return check(PQexec(conn_.get(), text.c_str()));
}

bool Connection::Broken() const { return broken_ || PQstatus(conn_.get()) != CONNECTION_OK; }

bool Connection::CheckAlive() {
  if (Broken()) return false;
  pollfd pfd{PQsocket(conn_.get()), POLLIN, 0};
  // An idle session has nothing to read; readable means a notice of termination or EOF.
  if (poll(&pfd, 1, 0) > 0) {
    if (!PQconsumeInput(conn_.get()) || PQstatus(conn_.get()) != CONNECTION_OK) broken_ = true;
  }
  return !broken_;
}

int Connection::Socket() const { return PQsocket(conn_.get()); }

Status Connection::ConsumeInput() {
  if (!PQconsumeInput(conn_.get())) return std::unexpected(sessionError("connection lost"));
  return {};
}

std::optional<Notification> Connection::NextNotification() {
  std::unique_ptr<PGnotify, decltype(&PQfreemem)> n(PQnotifies(conn_.get()), &PQfreemem);
  if (!n) return std::nullopt;
  return Notification{n->relname, n->extra ? n->extra : ""};
}

std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '\0') continue;
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace skyvane::pg
