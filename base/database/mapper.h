#pragma once

// The record mapper as the stores use it: the general facility of lib/dbmap, named in this
// namespace so stores write database::DbMap, database::InsertTx and the like.

#include "lib/dbmap/dbmap.h"
#include "lib/dbmap/insert.h"

namespace skyvane::database {

using namespace skyvane::dbmap;  // NOLINT(google-build-using-namespace): a re-export

}  // namespace skyvane::database
