// The paired phones as the console lists them, and revoking one (a lost or replaced phone).

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "base/api/common/activity.h"
#include "base/api/common/error_response.h"
#include "base/api/ui/handlers.h"
#include "base/database/navari.h"
#include "base/logging/logging.h"
#include "lib/http/status.h"
#include "lib/json/json.h"

namespace skyvane::api::ui {
namespace {

// A device id as the list gives it: decimal digits only, within 64 bits.
std::optional<std::int64_t> deviceId(const std::string& text) {
  std::int64_t id = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (text.empty() || text.front() == '-' || ec != std::errc() ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  return id;
}

}  // namespace

void getNavariDevices(const base::Deps& d, http::Request&, http::ResponseWriter& w) {
  auto devices = database::GetNavariDevices(d.db);
  if (!devices) {
    logging::Error("Failed to get paired devices", {{"error", devices.error()}});
    return common::WriteStoreError(w, "Failed to get paired devices", devices.error());
  }
  w.WriteHeader(http::StatusOK);
  w.Write(json::EncodeLine(*devices));
}

// The device's token is refused from its next request on: the guards look every token up.
void deleteNavariDevice(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  const auto id = deviceId(r.Var("id"));
  if (!id) {
    return common::WriteError(w, http::StatusBadRequest, "Invalid device id",
                              Error(ErrorKind::InvalidInput, "not a device id: " + r.Var("id")));
  }
  // A device that is not there rolls back, entry and all: nothing was revoked.
  auto deleted = common::RecordInTransaction(d.db, r, [&](database::SqlExecutor& tx) -> Status {
    auto name = tx.Exec("select device_name from navari_token where id = $1", *id);
    if (!name) return std::unexpected(name.error());
    if (name->Rows() > 0) common::AddActivityParam(r, "deviceName", std::string(name->Text(0, 0)));
    auto gone = database::DeleteNavariDevice(tx, *id);
    if (!gone) return std::unexpected(gone.error());
    if (!*gone) return Fail(ErrorKind::NotFound, "no such device");
    return {};
  });
  if (!deleted && deleted.error().Is(ErrorKind::NotFound)) {
    return common::WriteError(w, http::StatusNotFound, "Device not found");
  }
  if (!deleted) {
    logging::Error("Failed to revoke device", {{"error", deleted.error()}});
    return common::WriteStoreError(w, "Failed to revoke device", deleted.error());
  }
  logging::Info("Revoked paired device", {{"id", std::to_string(*id)}});
  w.WriteHeader(http::StatusNoContent);
}

}  // namespace skyvane::api::ui
