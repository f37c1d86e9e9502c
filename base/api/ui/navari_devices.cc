// The paired phones as the console lists them, and revoking one (a lost or replaced phone).

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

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
  auto deleted = database::DeleteNavariDevice(d.db, *id);
  if (!deleted) {
    logging::Error("Failed to revoke device", {{"error", deleted.error()}});
    return common::WriteStoreError(w, "Failed to revoke device", deleted.error());
  }
  if (!*deleted) return common::WriteError(w, http::StatusNotFound, "Device not found");
  logging::Info("Revoked paired device", {{"id", std::to_string(*id)}});
  w.WriteHeader(http::StatusNoContent);
}

}  // namespace skyvane::api::ui
