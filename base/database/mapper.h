#pragma once

// The record mapper as the stores use it: the general facility of lib/dbmap, named in this
// namespace so stores write database::DbMap, database::InsertTx and the like.

#include <functional>

#include "lib/dbmap/dbmap.h"
#include "lib/dbmap/insert.h"

namespace skyvane::database {

using namespace skyvane::dbmap;  // NOLINT(google-build-using-namespace): a re-export

// More work a store runs inside its own transaction before it commits, so it commits or rolls
// back with the store's change (the activity entry of the change). Empty: nothing more.
using AlsoInTransaction = std::function<Status(SqlExecutor&)>;

// Runs `also` when there is one.
inline Status RunAlso(const AlsoInTransaction& also, SqlExecutor& tx) {
  return also ? also(tx) : Status{};
}

}  // namespace skyvane::database
