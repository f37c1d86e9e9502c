#pragma once

// What activation accepts from a phone, checked before anything is stored or announced.

#include <cstddef>
#include <string_view>

#include "lib/error/error.h"

namespace skyvane::api::app {

// A push registration token is an installation id of 22 characters, a colon and a signed part;
// those seen in the field are 140 to 163 characters long (older ones 119). Anything below 100
// is no registration token, and a short one would be a guessable credential. The push service
// documents no maximum; 4096 bytes bounds what a row and a header hold.
inline constexpr std::size_t MinDeviceTokenLength = 100;
inline constexpr std::size_t MaxDeviceTokenLength = 4096;

// Characters (code points) of a device name; the console shows it in a line, and the pairing
// notification that carries it stays far below PostgreSQL's 8000-byte payload limit.
inline constexpr std::size_t MaxDeviceNameLength = 100;

// InvalidInput whose text completes "Invalid device token: " ("shorter than 100 characters").
Status CheckDeviceToken(std::string_view token);

// InvalidInput whose text completes "Invalid device name: " unless the name is not empty, valid
// UTF-8, at most MaxDeviceNameLength characters and free of control characters
// (C0, DEL and C1), which would break the line it is shown in or the event stream announcing it.
Status CheckDeviceName(std::string_view name);

}  // namespace skyvane::api::app
