#include "base/protocol/package_claim.h"

#include <chrono>
#include <thread>
#include <utility>

#include "base/database/package_claims.h"
#include "base/logging/logging.h"

namespace skyvane::protocol {
namespace {

// Giving the claim back: a short database hiccup must not keep the server busy for hours.
constexpr int releaseAttempts = 3;
constexpr std::chrono::seconds releasePause{1};

}  // namespace

Result<PackageClaim> PackageClaim::Take(database::DbMap& db, const database::Server& server,
                                        database::PackageStatus status, const Limits& limits) {
  auto since =
      database::ClaimPackageStatus(db, server.machineId, status, StalePackageClaim(limits));
  if (!since) return std::unexpected(since.error());
  if (!*since) return std::unexpected(ErrPackageWorkRunning);
  return PackageClaim(db, server, **since);
}

PackageClaim PackageClaim::Adopt(database::DbMap& db, const database::Server& server) {
  return PackageClaim(db, server, server.statusSince.value_or(record::ZeroTime));
}

PackageClaim::PackageClaim(PackageClaim&& other) noexcept
    : db_(other.db_),
      machineId_(std::move(other.machineId_)),
      hostname_(std::move(other.hostname_)),
      since_(std::exchange(other.since_, std::nullopt)) {}

Status PackageClaim::Switch(database::PackageStatus status) {
  if (!since_) return std::unexpected(ErrPackageWorkRunning);
  auto renewed = database::SwitchPackageStatus(*db_, machineId_, *since_, status);
  if (!renewed) return std::unexpected(renewed.error());
  if (!*renewed) {
    since_.reset();  // lapsed: another operation holds the server now
    return std::unexpected(ErrPackageWorkRunning);
  }
  since_ = **renewed;
  return {};
}

void PackageClaim::Release() {
  if (!since_) return;
  Status released = database::ReleasePackageStatus(*db_, machineId_, *since_);
  for (int attempt = 1; !released && attempt < releaseAttempts; ++attempt) {
    std::this_thread::sleep_for(releasePause);
    released = database::ReleasePackageStatus(*db_, machineId_, *since_);
  }
  if (!released) {
    logging::Warn("Failed to reset package status, it lapses after the operation time limit",
                  {{"server", hostname_}, {"error", released.error()}});
  }
  since_.reset();
}

}  // namespace skyvane::protocol
