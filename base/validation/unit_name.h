#pragma once

// Systemd unit names as systemd itself accepts them: a name of ASCII letters, digits and
// ":-_.\@", then '.' and a unit type ("nginx.service", "getty@tty1.service", "getty@.service",
// "dev-disk-by\x2duuid.swap"), 255 characters at most, not beginning with '.' or '@'. A leading
// '-' is refused as well although systemd allows it: the satellite passes the name to systemctl,
// which would read it as an option; only the root mount "-.mount" is lost by this.
//
//   if (auto ok = validation::CheckUnitName(r.Var("unitName")); !ok) ... 400 ...

#include <string_view>

#include "lib/error/error.h"

namespace skyvane::validation {

// InvalidInput when name is not a unit name, its text a message for people with the reason:
// "Invalid unit name: begins with '-'".
Status CheckUnitName(std::string_view name);

}  // namespace skyvane::validation
