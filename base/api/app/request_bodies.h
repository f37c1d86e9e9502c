#pragma once

// The JSON bodies the app API decodes (the package routes take a plain list of names).

#include <string>

#include "lib/record/record.h"

namespace skyvane::api::app {

// POST /api/navari/login: the activation of a device.
struct Activation {
  std::string token;
  std::string deviceName;
};
SKYVANE_RECORD(Activation, SKYVANE_FIELD(Activation, token, "-", "token"),
               SKYVANE_FIELD(Activation, deviceName, "-", "deviceName"));

}  // namespace skyvane::api::app
