#pragma once

// Paired mobile devices. A row holds the pairing token until the device activates it; then the
// device's push token, which is also its bearer credential.

#include <optional>
#include <string>

#include "lib/record/record.h"

namespace skyvane::database {

struct NavariToken {
  std::string token;
  std::optional<std::string> deviceName;  // null while the pairing is pending
};
// The insert default '' mirrors the column default of databases upgraded from before device
// names existed; pairing itself writes its rows with its own statements.
SKYVANE_RECORD(NavariToken, SKYVANE_FIELD(NavariToken, token, "token,primarykey", "token"),
               SKYVANE_FIELD(NavariToken, deviceName, "device_name,default:''",
                             "deviceName,omitempty"));

}  // namespace skyvane::database
