/*
 * Caches serialized series bodies per series and machine, tagged with a version string that
 * SeriesVersion derives from the rows themselves, so a body is reused only while that string is
 * unchanged. Get builds the key and returns a kept body whose version matches. Otherwise it calls
 * the caller's fetch outside the lock and keeps the result. Entries form a most-recently-used list
 * with a map from each key to its list position. A byte budget over body, key and version sizes
 * evicts entries from the back of the list. One mutex guards the list, the map and the byte count.
 */
#include "base/database/series_cache.h"

#include <utility>

namespace skyvane::database {

Result<std::string> SeriesVersion(DbMap& db, std::string_view machineId, bool blockDevices) {
  // The same window as the series' own statements, on the (server, time) index.
  constexpr std::string_view points = R"(
select count(*) || '/' || coalesce(min(timestamp)::text, '') || '/' ||
       coalesce(max(timestamp)::text, '')
from data_point
where server_id = $1 and timestamp > now() - interval '7 days')";
  constexpr std::string_view pointsAndDevices = R"(
select count(*) || '/' || coalesce(min(timestamp)::text, '') || '/' ||
       coalesce(max(timestamp)::text, '') || '/' ||
       (select coalesce(string_agg(concat_ws(':', name, capacity > 0, warning_temperature,
                                             critical_temperature), ',' order by name), '')
        from block_devices where server_id = $1)
from data_point
where server_id = $1 and timestamp > now() - interval '7 days')";
  // The version reads as count/min/max, with the devices appended when asked for. For example, no
  // points in the window gives "0//".
  auto rows = db.Exec(blockDevices ? pointsAndDevices : points, std::string(machineId));
  if (!rows) return std::unexpected(rows.error());
  // An aggregate without group by yields one row even when there are no points, so any other row
  // count counts as an error.
  if (rows->Rows() != 1) return Fail("series version: no row");
  return std::string(rows->Text(0, 0));
}

SeriesCache::SeriesCache(std::size_t capacityBytes) : capacity_(capacityBytes) {}

Result<std::shared_ptr<const std::string>> SeriesCache::Get(Series series,
                                                            std::string_view machineId,
                                                            const std::string& version,
                                                            const Fetch& fetch) {
  // For example, series 2 and machine "m1" give the key "2/m1".
  std::string key = std::to_string(static_cast<int>(series)) + "/";
  key.append(machineId);
  if (auto kept = find(key, version)) return kept;
  // Two callers that miss at the same time both fetch, and the later keep replaces the earlier
  // body.
  auto body = fetch();
  if (!body) return std::unexpected(body.error());
  auto shared = std::make_shared<const std::string>(std::move(*body));
  keep(key, version, shared);
  return shared;
}

std::size_t SeriesCache::Bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

std::shared_ptr<const std::string> SeriesCache::find(const std::string& key,
                                                     const std::string& version) {
  std::lock_guard lock(mu_);
  auto at = byKey_.find(key);
  if (at == byKey_.end() || at->second->version != version) return nullptr;
  // The splice moves the entry to the front without invalidating the iterator that byKey_ stores.
  entries_.splice(entries_.begin(), entries_, at->second);
  return at->second->body;
}

void SeriesCache::keep(const std::string& key, const std::string& version,
                       std::shared_ptr<const std::string> body) {
  // An entry costs its body, key and version bytes, and the same sum is subtracted when it leaves.
  const std::size_t size = body->size() + key.size() + version.size();
  std::lock_guard lock(mu_);
  if (auto at = byKey_.find(key); at != byKey_.end()) {
    bytes_ -= at->second->body->size() + key.size() + at->second->version.size();
    entries_.erase(at->second);
    byKey_.erase(at);
  }
  // An entry larger than the whole capacity is not kept, and the older entry under that key has
  // already been removed by this point.
  if (size > capacity_) return;
  while (bytes_ + size > capacity_) dropOldest();
  entries_.push_front({key, version, std::move(body)});
  byKey_.emplace(key, entries_.begin());
  bytes_ += size;
}

void SeriesCache::dropOldest() {
  const Entry& oldest = entries_.back();
  bytes_ -= oldest.body->size() + oldest.key.size() + oldest.version.size();
  // The map entry is erased first, because `oldest` refers to the element that pop_back destroys.
  byKey_.erase(oldest.key);
  entries_.pop_back();
}

}  // namespace skyvane::database
