#include "lib/pg/connection.h"

#include <fmt/format.h>
#include <libpq-fe.h>
#include <poll.h>

#include <charconv>
#include <cstring>
#include <vector>

#include "lib/pg/errors.h"
#include "lib/pg/wait.h"

namespace skyvane::pg {
namespace {

using detail::Clock;
using detail::Ready;

// How long a cancelled statement may take to report its end. The server answers a cancel
// request at its next interrupt check, normally within milliseconds; a session that stays silent
// longer is given up instead of holding the caller.
constexpr auto CancelGrace = std::chrono::seconds(5);

std::string trimmed(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The end of libpq's connect_timeout (whole seconds; missing or zero: none).
Clock::time_point connectDeadline(const ConnParams& params, Clock::time_point now) {
  for (const auto& [key, value] : params) {
    if (key != "connect_timeout") continue;
    int seconds = 0;
    const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (ec == std::errc() && seconds > 0) return now + std::chrono::seconds(seconds);
  }
  return Clock::time_point::max();
}

bool isFailure(const pg_result* res) {
  switch (PQresultStatus(res)) {
    case PGRES_COMMAND_OK:
    case PGRES_TUPLES_OK:
    case PGRES_EMPTY_QUERY:
    case PGRES_SINGLE_TUPLE:
      return false;
    default:
      return true;
  }
}

using OwnedResult = std::unique_ptr<pg_result, decltype(&PQclear)>;

}  // namespace

void Connection::Finish::operator()(pg_conn* c) const { PQfinish(c); }

// The stop token of a running statement, and whether a cancel request went out for it.
struct Connection::Cancellation {
  explicit Cancellation(std::stop_token stop) : wake(std::move(stop)) {}
  detail::StopWake wake;
  bool sent = false;
  Clock::time_point deadline = Clock::time_point::max();  // for the server's confirmation
};

Result<Connection> Connection::Open(const ConnParams& params, Clock::time_point deadline,
                                    std::stop_token stop) {
  if (stop.stop_requested()) {
    return Fail(ErrorKind::Cancelled, "connecting to the database was cancelled");
  }
  std::vector<const char*> keys, values;
  for (const auto& [k, v] : params) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  Connection conn(PQconnectStartParams(keys.data(), values.data(), 0));
  if (!conn.conn_)
    return Fail(ErrorKind::Unavailable, "failed to connect to the database: out of memory");
  deadline = std::min(deadline, connectDeadline(params, Clock::now()));
  if (auto st = conn.completeConnect(deadline, std::move(stop)); !st) {
    return std::unexpected(st.error());
  }
  // Server notices ("already exists, skipping" and the like) are not failures; libpq would
  // print them to standard error, where they would mix with the log lines.
  PQsetNoticeProcessor(
      conn.conn_.get(), [](void*, const char*) {}, nullptr);
  return conn;
}

// Drives the non-blocking connect, so the deadline and the stop token hold however the server
// behaves.
Status Connection::completeConnect(Clock::time_point deadline, std::stop_token stop) {
  auto failed = [](std::string why) {
    return Fail(ErrorKind::Unavailable, "failed to connect to the database", Error(std::move(why)));
  };
  detail::StopWake wake(std::move(stop));
  if (!wake.Ok()) return Fail(std::string("eventfd: ") + std::strerror(errno));
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (true) {
    if (state == PGRES_POLLING_OK) return {};
    if (state == PGRES_POLLING_FAILED || PQstatus(conn_.get()) == CONNECTION_BAD) {
      return failed(trimmed(PQerrorMessage(conn_.get())));
    }
    const short events = state == PGRES_POLLING_READING ? POLLIN : POLLOUT;
    auto ready = detail::WaitReady(PQsocket(conn_.get()), events, deadline, wake.Fd());
    if (!ready) return failed(ready.error().Text());
    if (*ready == Ready::Stopped) {
      return Fail(ErrorKind::Cancelled, "connecting to the database was cancelled");
    }
    if (*ready == Ready::TimedOut) return failed("timeout expired");
    state = PQconnectPoll(conn_.get());
  }
}

Error Connection::sessionError(std::string_view what) {
  if (PQstatus(conn_.get()) == CONNECTION_BAD) broken_ = true;
  return Error(broken_ ? ErrorKind::Unavailable : ErrorKind::Unknown,
               fmt::format("{}: {}", what, trimmed(PQerrorMessage(conn_.get()))));
}

Result<QueryResult> Connection::check(pg_result* raw, bool cancelSent) {
  QueryResult res(raw);
  if (!raw) return std::unexpected(sessionError("statement failed"));
  if (!isFailure(raw)) return res;
  const char* state = PQresultErrorField(raw, PG_DIAG_SQLSTATE);
  const char* primary = PQresultErrorField(raw, PG_DIAG_MESSAGE_PRIMARY);
  const char* severity = PQresultErrorField(raw, PG_DIAG_SEVERITY_NONLOCALIZED);
  const bool fatal =
      severity && (std::strcmp(severity, "FATAL") == 0 || std::strcmp(severity, "PANIC") == 0);
  if (PQstatus(conn_.get()) == CONNECTION_BAD || fatal || (state && IsConnectionState(state))) {
    broken_ = true;
  }
  if (!state || !primary) return std::unexpected(sessionError("statement failed"));
  ErrorKind kind = KindOfState(state, cancelSent);
  if (kind == ErrorKind::Unknown && broken_) kind = ErrorKind::Unavailable;
  return std::unexpected(Error(kind, fmt::format("{}: {} (SQLSTATE {})",
                                                 severity ? severity : "ERROR", primary, state))
                             .WithSqlState(state));
}

Status Connection::sendCancel() {
  std::unique_ptr<PGcancel, decltype(&PQfreeCancel)> cancel(PQgetCancel(conn_.get()),
                                                            &PQfreeCancel);
  char why[256] = "out of memory";
  if (cancel && PQcancel(cancel.get(), why, sizeof why)) return {};
  // The statement runs on; closing the session is the only way left to stop waiting for it.
  broken_ = true;
  return Fail(ErrorKind::Cancelled, "statement cancelled; the cancel request failed", Error(why));
}

// Waits until the next result can be read without blocking. When `stop` fires first, asks the
// server to cancel the statement and waits a little longer for it to confirm.
Status Connection::awaitResult(Cancellation& c) {
  while (PQisBusy(conn_.get())) {
    const int wakeFd = c.sent ? -1 : c.wake.Fd();
    auto ready = detail::WaitReady(PQsocket(conn_.get()), POLLIN, c.deadline, wakeFd);
    if (!ready) {
      broken_ = true;
      return std::unexpected(ready.error());
    }
    switch (*ready) {
      case Ready::Socket:
        // A lost session shows up in the result read next.
        if (!PQconsumeInput(conn_.get())) return {};
        break;
      case Ready::Stopped:
        c.sent = true;
        if (auto st = sendCancel(); !st) return st;
        c.deadline = Clock::now() + CancelGrace;
        break;
      case Ready::TimedOut:
        broken_ = true;
        return Fail(ErrorKind::Cancelled,
                    "statement cancelled; the server did not confirm in time");
    }
  }
  return {};
}

// Reads every result of the statement, so the session is idle again, and answers the first
// failure or else the last result.
Result<QueryResult> Connection::finish(std::stop_token stop) {
  std::optional<Cancellation> cancel;
  if (stop.stop_possible()) {
    cancel.emplace(std::move(stop));
    if (!cancel->wake.Ok()) {
      broken_ = true;  // the statement is under way and cannot be waited for
      return Fail(std::string("eventfd: ") + std::strerror(errno));
    }
  }
  OwnedResult kept(nullptr, &PQclear);
  while (true) {
    if (cancel) {
      if (auto st = awaitResult(*cancel); !st) return std::unexpected(st.error());
    }
    pg_result* raw = PQgetResult(conn_.get());
    if (!raw) break;
    OwnedResult next(raw, &PQclear);
    const auto status = PQresultStatus(raw);
    if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
      broken_ = true;  // copying is not spoken here; the session is in a state we cannot leave
      return Fail("statement started a copy, which is not supported");
    }
    if (!kept || !isFailure(kept.get())) kept = std::move(next);
  }
  const bool cancelSent = cancel && cancel->sent;
  if (cancelSent) {
    const char* state = kept ? PQresultErrorField(kept.get(), PG_DIAG_SQLSTATE) : nullptr;
    // Unless the server confirmed the cancel, the request may still be on its way and would hit
    // the session's next statement.
    if (!state || state != QueryCanceled) broken_ = true;
  }
  return check(kept.release(), cancelSent);
}

Result<QueryResult> Connection::Exec(std::string_view sql, const Params& params,
                                     std::stop_token stop) {
  if (broken_) return Fail(ErrorKind::Unavailable, "connection is closed");
  if (stop.stop_requested()) return Fail(ErrorKind::Cancelled, "statement cancelled");
  const std::string text(sql);
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  if (!PQsendQueryParams(conn_.get(), text.c_str(), static_cast<int>(params.size()), nullptr,
                         values.data(), nullptr, nullptr, 0)) {
    return std::unexpected(sessionError("statement failed"));
  }
  return finish(std::move(stop));
}

Result<QueryResult> Connection::ExecSimple(std::string_view sql, std::stop_token stop) {
  if (broken_) return Fail(ErrorKind::Unavailable, "connection is closed");
  if (stop.stop_requested()) return Fail(ErrorKind::Cancelled, "statement cancelled");
  const std::string text(sql);
  if (!PQsendQuery(conn_.get(), text.c_str())) {
    return std::unexpected(sessionError("statement failed"));
  }
  return finish(std::move(stop));
}

bool Connection::Broken() const { return broken_ || PQstatus(conn_.get()) != CONNECTION_OK; }

bool Connection::CheckAlive() {
  if (Broken()) return false;
  // An idle session has nothing to read; readable means a notice of termination or EOF, which
  // may take more than one read to see.
  for (int reads = 0; reads < 8 && !broken_; ++reads) {
    pollfd pfd{PQsocket(conn_.get()), POLLIN, 0};
    if (poll(&pfd, 1, 0) <= 0) break;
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
