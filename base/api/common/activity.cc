#include "base/api/common/activity.h"

#include <utility>

#include "base/activity/store.h"
#include "base/api/common/context.h"
#include "lib/uuid/uuid.h"

namespace skyvane::api::common {
namespace {

constexpr const char* requestIdKey = "requestId";
constexpr const char* actorKey = "actor";
constexpr const char* activityKey = "activity";

// A request's entry while its handler runs.
struct Pending {
  activity::Entry entry;
  bool settled = false;  // written in a transaction, or taken by work after a 202
};

// An id a caller may choose: short, and nothing that could confuse a log line or a CSV cell.
bool acceptableId(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    if (!plain) return false;
  }
  return true;
}

// Passes everything on, and keeps the start of an error answer's body for the entry.
class ErrorCapture : public http::ResponseWriter {
 public:
  explicit ErrorCapture(http::ResponseWriter& inner) : inner_(inner) {}

  http::Headers& Header() override { return inner_.Header(); }
  void WriteHeader(int status) override { inner_.WriteHeader(status); }
  bool Write(std::string_view data) override {
    if (inner_.Status() == 0 || inner_.Status() >= 500) {
      body_.append(data.substr(0, maxBody - std::min(maxBody, body_.size())));
    }
    return inner_.Write(data);
  }
  bool Flush() override { return inner_.Flush(); }
  int Status() const override { return inner_.Status(); }
  std::uint64_t BytesWritten() const override { return inner_.BytesWritten(); }

  // The ErrorResponse's message, or the status when the body is none.
  std::string ErrorText() const {
    auto doc = nlohmann::json::parse(body_, nullptr, false);
    if (doc.is_object() && doc.contains("message") && doc["message"].is_string()) {
      return doc["message"].get<std::string>();
    }
    return "status " + std::to_string(Status());
  }

 private:
  static constexpr std::size_t maxBody = 4096;
  http::ResponseWriter& inner_;
  std::string body_;
};

}  // namespace

http::Middleware RequestIdStep() {
  return [](http::Handler next) -> http::Handler {
    return [next = std::move(next)](http::Request& r, http::ResponseWriter& w) {
      std::string id = r.Header(RequestIdHeader);
      if (!acceptableId(id)) id = uuid::NewRandom();
      w.Header().Set(RequestIdHeader, id);
      r.context.Set(requestIdKey, std::move(id));
      next(r, w);
    };
  };
}

std::string RequestIdOf(const http::Request& r) {
  const auto* id = r.context.Get<std::string>(requestIdKey);
  return id ? *id : std::string();
}

void SetActor(http::Request& r, activity::Actor actor) {
  r.context.Set(actorKey, std::move(actor));
}

activity::Actor ActorOf(const http::Request& r) {
  const auto* actor = r.context.Get<activity::Actor>(actorKey);
  return actor ? *actor : activity::SystemActor();
}

Describe BodyKeys(std::vector<std::string> keys) {
  return [keys = std::move(keys)](const http::Request& r) {
    nlohmann::json out = nlohmann::json::object();
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (!body.is_object()) return out;
    for (const std::string& key : keys) {
      if (auto it = body.find(key); it != body.end()) out[key] = *it;
    }
    return out;
  };
}

Describe RouteVars(std::vector<std::pair<std::string, std::string>> keyToVar) {
  return [keyToVar = std::move(keyToVar)](const http::Request& r) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, var] : keyToVar) out[key] = r.Var(var);
    return out;
  };
}

Describe Both(Describe a, Describe b) {
  return [a = std::move(a), b = std::move(b)](const http::Request& r) {
    nlohmann::json out = a(r);
    out.update(b(r));
    return out;
  };
}

http::Middleware Track(activity::Recorder& recorder, std::string action, Describe describe) {
  return [&recorder, action = std::move(action),
          describe = std::move(describe)](http::Handler next) -> http::Handler {
    return [&recorder, action, describe, next = std::move(next)](http::Request& r,
                                                                 http::ResponseWriter& w) {
      Pending pending;
      pending.entry.actor = ActorOf(r);
      pending.entry.requestId = RequestIdOf(r);
      pending.entry.action = action;
      if (const database::Server* server = GetServerCtx(r)) {
        pending.entry.serverId = server->machineId;
      }
      if (describe) pending.entry.params = describe(r);
      r.context.Set(activityKey, std::move(pending));

      ErrorCapture capture(w);
      next(r, capture);

      auto* done = r.context.GetMutable<Pending>(activityKey);
      const int status = w.Status() == 0 ? http::StatusOK : w.Status();
      if (done == nullptr || done->settled || (status >= 400 && status < 500)) return;
      if (status >= 500 && done->entry.error.empty()) done->entry.error = capture.ErrorText();
      recorder.Submit(std::move(done->entry));
    };
  };
}

database::AlsoInTransaction ActivityHook(http::Request& r) {
  return [&r](dbmap::SqlExecutor& tx) -> Status {
    const auto* pending = r.context.Get<Pending>(activityKey);
    if (pending == nullptr) return {};
    return activity::Record(tx, pending->entry);
  };
}

void SettleActivity(http::Request& r) {
  if (auto* pending = r.context.GetMutable<Pending>(activityKey)) pending->settled = true;
}

Status RecordInTransaction(dbmap::DbMap& db, http::Request& r,
                           const std::function<Status(dbmap::SqlExecutor&)>& write) {
  auto tx = db.Begin(r.stop);
  if (!tx) return std::unexpected(tx.error());
  if (Status st = write(*tx); !st) return st;
  if (Status st = ActivityHook(r)(*tx); !st) return st;
  if (Status st = tx->Commit(); !st) return st;
  SettleActivity(r);
  return {};
}

std::optional<activity::Entry> ActivityOf(http::Request& r) {
  const auto* pending = r.context.Get<Pending>(activityKey);
  if (pending == nullptr) return std::nullopt;
  return pending->entry;
}

void RecordOutcome(activity::Recorder& recorder, std::optional<activity::Entry> entry,
                   const Status& outcome) {
  if (!entry) return;
  if (!outcome) entry->error = outcome.error().Message();
  recorder.Submit(std::move(*entry));
}

void AddActivityParam(http::Request& r, const std::string& key, nlohmann::json value) {
  if (auto* pending = r.context.GetMutable<Pending>(activityKey)) {
    pending->entry.params[key] = std::move(value);
  }
}

void SetActivityActor(http::Request& r, activity::Actor actor) {
  if (auto* pending = r.context.GetMutable<Pending>(activityKey)) {
    pending->entry.actor = std::move(actor);
  }
}

void FailActivity(http::Request& r, std::string error) {
  if (auto* pending = r.context.GetMutable<Pending>(activityKey)) {
    pending->entry.error = std::move(error);
  }
}

void SetActivityServer(http::Request& r, std::string machineId) {
  if (auto* pending = r.context.GetMutable<Pending>(activityKey)) {
    pending->entry.serverId = std::move(machineId);
  }
}

}  // namespace skyvane::api::common
