#pragma once

// Paired mobile devices. A row holds the pairing token until the device activates it; then the
// device's push token, which is also its bearer credential.

#include <cstdint>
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

// A paired device as the management API lists it: never its token.
struct NavariDevice {
  std::int64_t id = 0;
  std::string deviceName;
  record::Time pairedAt = record::ZeroTime;
  std::optional<record::Time> lastUsedAt;  // null until the device first makes a request
};
SKYVANE_RECORD(NavariDevice, SKYVANE_FIELD(NavariDevice, id, "id", "id"),
               SKYVANE_FIELD(NavariDevice, deviceName, "device_name", "deviceName"),
               SKYVANE_FIELD(NavariDevice, pairedAt, "paired_at", "pairedAt"),
               SKYVANE_FIELD(NavariDevice, lastUsedAt, "last_used_at", "lastUsedAt"));

}  // namespace skyvane::database
