#pragma once

// Package names as Debian's policy defines them, with apt's optional architecture qualifier:
// lower-case letters, digits, '+', '-' and '.', at least two characters, beginning with a letter
// or digit ("libstdc++6", "g++-12", "python3.11"), then optionally ':' and an architecture
// ("libc6:amd64", "tzdata:all"). The satellite hands the names to its package manager, so a name
// that begins with '-' would be read as an option there ("-oDpkg::Pre-Invoke::=...").
//
//   if (auto ok = validation::CheckPackageNames(names); !ok) ... 400 with ok.error().Text() ...
//
// A refusal's text is a message for people that quotes the name and gives the reason:
// "Invalid package name \"-oDpkg::...\": does not begin with a lower-case letter or a digit".

#include <string>
#include <string_view>
#include <vector>

#include "lib/error/error.h"

namespace skyvane::validation {

// InvalidInput with the reason when name is not a package name.
Status CheckPackageName(std::string_view name);

// The first refusal among names, naming the name it refuses.
Status CheckPackageNames(const std::vector<std::string>& names);

}  // namespace skyvane::validation
