#include "base/database/navari.h"

#include <string>

#include "base/database/mapper.h"
#include "base/logging/logging.h"
#include "lib/text/base64.h"
#include "lib/uuid/uuid.h"

namespace skyvane::database {
namespace {

// Rows of devices that completed activation; see CheckNavariToken.
constexpr std::string_view activated = "device_name is not null and device_name <> ''";
constexpr std::string_view pending = "(device_name is null or device_name = '')";

std::string waitLimit() {
  return "interval '" + std::to_string(PairingWaitLimit.count()) + " seconds'";
}

// A pending row within the wait limit. Rows kept from before creation times were recorded have
// none and are never fresh.
std::string freshPending() {
  return std::string(pending) + " and created_at > now() - " + waitLimit();
}
std::string stalePending() {
  return std::string(pending) + " and (created_at is null or created_at <= now() - " + waitLimit() +
         ")";
}

// How often a device's last use is written at most.
constexpr std::string_view lastUseInterval = "interval '60 seconds'";

Result<bool> exists(DbMap& db, std::string_view condition, std::string_view token) {
  auto count = db.SelectInt(
      "select count(*) from navari_token where token = $1 and " + std::string(condition),
      std::string(token));
  if (!count) return std::unexpected(count.error());
  return *count > 0;
}

}  // namespace

std::string PairingChannel(std::string_view pairingToken) {
  return "snr_" + std::string(pairingToken);
}

Result<std::string> CreateNavariToken(DbMap& db) {
  std::string token = text::Base64(uuid::NewRandom(), /*pad=*/false);
  auto r = db.Exec("with stale as (delete from navari_token where " + stalePending() +
                       ") insert into navari_token (token, created_at) values ($1, now()) "
                       "on conflict do nothing",
                   token);
  if (!r) return std::unexpected(r.error());
  return token;
}

Status DeletePendingNavariToken(DbMap& db, std::string_view pairingToken) {
  auto r = db.Exec("delete from navari_token where token = $1 and " + std::string(pending),
                   std::string(pairingToken));
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<bool> CheckNavariToken(DbMap& db, std::string_view token) {
  // An empty token could only match a row activated with an empty token; never a credential.
  if (token.empty()) return false;
  return exists(db, activated, token);
}

Result<std::optional<PairedDevice>> UseNavariToken(DbMap& db, std::string_view token) {
  if (token.empty()) return std::nullopt;
  // Both parts see the same snapshot; the update only runs when the last write is old enough.
  const std::string device = "token = $1 and " + std::string(activated);
  auto found = db.Exec(
      "with touched as (update navari_token set last_used_at = now() where " + device +
          " and (last_used_at is null or last_used_at <= now() - " + std::string(lastUseInterval) +
          ")) select id, device_name from navari_token where " + device + " limit 1",
      std::string(token));
  if (!found) return std::unexpected(found.error());
  if (found->Rows() == 0) return std::nullopt;
  auto id = found->As<std::int64_t>(0, 0);
  if (!id) return std::unexpected(id.error());
  return PairedDevice{*id, std::string(found->Text(0, 1))};
}

Result<bool> IsPendingNavariToken(DbMap& db, std::string_view pairingToken) {
  if (pairingToken.empty()) return false;
  return exists(db, freshPending(), pairingToken);
}

Status UpdateNavariToken(DbMap& db, std::string_view pairingToken, std::string_view deviceToken,
                         std::string_view deviceName, const AlsoInTransaction& also) {
  auto tx = db.Begin();
  if (!tx) return std::unexpected(tx.error());
  // Only a pending row is taken over: an activated device keeps its token and name.
  auto updated = tx->Exec(
      "update navari_token set token = $2, device_name = $3, paired_at = now() "
      "where token = $1 and " +
          freshPending(),
      std::string(pairingToken), std::string(deviceToken), std::string(deviceName));
  if (!updated) return std::unexpected(updated.error());
  if (updated->RowsAffected() == 0) return Fail(ErrorKind::NotFound, "failed to update token");
  if (Status st = RunAlso(also, *tx); !st) return st;
  if (Status st = tx->Commit(); !st) return st;

  auto notified =
      db.Exec("select pg_notify($1, $2)", PairingChannel(pairingToken), std::string(deviceName));
  if (!notified) {
    logging::Warn("Failed to notify about registration", {{"error", notified.error()}});
  }
  return {};
}

Result<std::vector<std::string>> GetActiveTokens(DbMap& db) {
  auto r = db.Exec("select token from navari_token where " + std::string(activated));
  if (!r) return std::unexpected(r.error());
  std::vector<std::string> tokens;
  tokens.reserve(static_cast<std::size_t>(r->Rows()));
  for (int row = 0; row < r->Rows(); ++row) tokens.emplace_back(r->Text(row, 0));
  return tokens;
}

Result<std::vector<NavariDevice>> GetNavariDevices(DbMap& db) {
  return db.Select<NavariDevice>(
      "select id, device_name, date_trunc('second', paired_at) as paired_at, "
      "date_trunc('second', last_used_at) as last_used_at from navari_token where " +
      std::string(activated) + " order by paired_at, id");
}

Result<bool> DeleteNavariDevice(SqlExecutor& db, std::int64_t id) {
  auto r = db.Exec("delete from navari_token where id = $1 and " + std::string(activated), id);
  if (!r) return std::unexpected(r.error());
  return r->RowsAffected() > 0;
}

Status DeleteNavariDeviceByToken(DbMap& db, std::string_view token) {
  auto r = db.Exec("delete from navari_token where token = $1 and " + std::string(activated),
                   std::string(token));
  if (!r) return std::unexpected(r.error());
  return {};
}

}  // namespace skyvane::database
