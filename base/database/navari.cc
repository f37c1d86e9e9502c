#include "base/database/navari.h"

#include <string>

#include "base/database/mapper.h"

namespace skyvane::database {

Result<bool> CheckNavariToken(DbMap& db, std::string_view token) {
  // An empty token could only match a row activated with an empty token; never a credential.
  if (token.empty()) return false;
  auto count = db.SelectInt(
      "select count(*) from navari_token "
      "where token = $1 and device_name is not null and device_name <> ''",
      std::string(token));
  if (!count) return std::unexpected(count.error());
  return *count > 0;
}

}  // namespace skyvane::database
