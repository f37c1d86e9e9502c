#include "base/database/container.h"

#include <string>
#include <utility>

#include "lib/json/json.h"
#include "lib/uuid/uuid.h"

namespace skyvane::database {
namespace {

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// A column that was never written (NULL, or empty) holds an empty map.
template <class Map>
Status decodeColumn(const std::vector<uint8_t>& column, Map& out, std::string_view name) {
  out.clear();
  if (column.empty()) return {};
  const std::string_view text(reinterpret_cast<const char*>(column.data()), column.size());
  if (Status decoded = json::DecodeInto(text, out); !decoded) {
    return Fail(std::string("decode stored ") + std::string(name), decoded.error());
  }
  return {};
}

// Networks first, then containers. Encoding cannot fail: text that is not UTF-8 is replaced.
Status encodeColumns(DatabaseContainerGroup& group) {
  group.networksData = bytesOf(json::Encode(group.networks));
  group.containersData = bytesOf(json::Encode(group.containers));
  return {};
}

}  // namespace

Status DatabaseContainerGroup::PreInsert(dbmap::SqlExecutor&) { return encodeColumns(*this); }

Status DatabaseContainerGroup::PreUpdate(dbmap::SqlExecutor&) { return encodeColumns(*this); }

Status DatabaseContainerGroup::PostGet(dbmap::SqlExecutor&) {
  if (Status st = decodeColumn(networksData, networks, "networks"); !st) return st;
  return decodeColumn(containersData, containers, "containers");
}

Result<std::vector<DatabaseContainerGroup>> GetContainerGroups(DbMap& db,
                                                               std::string_view serverId) {
  return db.Select<DatabaseContainerGroup>(
      R"(select * from container_group where server_id = $1 order by "group" asc)", serverId);
}

Result<DatabaseContainerGroup> CreateContainerGroup(DbMap& db, DatabaseContainerGroup group) {
  group.id = uuid::NewRandom();
  if (Status inserted = db.Insert(group); !inserted) return std::unexpected(inserted.error());
  return group;
}

Status UpdateContainerGroup(DbMap& db, DatabaseContainerGroup& group) {
  // The row is locked from finding it to rewriting it, so a concurrent delete cannot slip in
  // between and leave the update writing nothing while it reports success.
  Result<Transaction> tx = db.Begin();
  if (!tx) return std::unexpected(tx.error());
  auto found = tx->Select<DatabaseContainerGroup>(
      R"(select * from container_group where server_id = $1 and "group" = $2 for update)",
      group.serverId, group.group);
  if (!found) return std::unexpected(found.error());
  if (found->empty()) {
    return std::unexpected(Error(ErrorKind::NotFound, "container group not found"));
  }
  group.id = found->front().id;
  if (auto updated = tx->Update(group); !updated) return std::unexpected(updated.error());
  return tx->Commit();
}

Status DeleteContainerGroup(DbMap& db, std::string_view serverId, std::string_view group) {
  auto deleted = db.Exec(R"(delete from container_group where server_id = $1 and "group" = $2)",
                         serverId, group);
  if (!deleted) return std::unexpected(deleted.error());
  return {};
}

}  // namespace skyvane::database
