#include "base/database/navari.h"

#include <string>

#include "base/database/helper.h"

namespace skyvane::database {

bool CheckNavariToken(std::string_view token) {
  // An empty token could only match a row activated with an empty token; never a credential.
  if (token.empty()) return false;
  auto count = Map().SelectInt(
      "select count(*) from navari_token "
      "where token = $1 and device_name is not null and device_name <> ''",
      std::string(token));
  return count && *count > 0;
}

}  // namespace skyvane::database
