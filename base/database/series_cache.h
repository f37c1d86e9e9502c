#pragma once

// The encoded chart series of recently viewed servers. A series of seven days of points costs
// PostgreSQL and the program milliseconds to aggregate and encode, and changes once per refresh
// (every 15 minutes) while consoles and phones ask for it again and again. Each answer is kept
// with the version of the stored series it came from (SeriesVersion); a request reads the
// version, a cheap index read, and is answered from the cache while it matches. Reading the
// version from the database, rather than trusting notifications, keeps the answers right when
// another process writes the measurements.
//
//   auto version = database::SeriesVersion(db, machineId, false);
//   auto body = cache.Get(SeriesCache::Series::Cpu, machineId, *version, fetch);

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/database/mapper.h"
#include "lib/error/error.h"

namespace skyvane::database {

// What a series of the server is built from now: its data points of the last seven days by
// count and time span, and, with `blockDevices`, the devices' limits. Equal versions mean equal
// series, since points are only ever added as the newest and deleted as the oldest.
Result<std::string> SeriesVersion(DbMap& db, std::string_view machineId, bool blockDevices);

class SeriesCache {
 public:
  enum class Series { Cpu, Memory, Disk, BlockDevice };

  // Keeps answers up to `capacityBytes` in all, the least recently used going first.
  explicit SeriesCache(std::size_t capacityBytes = 16u << 20);
  SeriesCache(const SeriesCache&) = delete;
  SeriesCache& operator=(const SeriesCache&) = delete;

  using Fetch = std::function<Result<std::string>()>;
  // The kept answer when it was made from `version`, else what `fetch` answers, kept under
  // `version`. Read the version before fetching: an answer may then be newer than its version,
  // never older.
  Result<std::shared_ptr<const std::string>> Get(Series series, std::string_view machineId,
                                                 const std::string& version, const Fetch& fetch);

  std::size_t Bytes() const;

 private:
  struct Entry {
    std::string key;
    std::string version;
    std::shared_ptr<const std::string> body;
  };

  std::shared_ptr<const std::string> find(const std::string& key, const std::string& version);
  void keep(const std::string& key, const std::string& version,
            std::shared_ptr<const std::string> body);
  void dropOldest();

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> byKey_;
  std::size_t bytes_ = 0;
};

}  // namespace skyvane::database
