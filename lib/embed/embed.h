#pragma once

#include <string_view>
#include <vector>

namespace skyvane::embed {

// A file built into the program: its path relative to the folder it came from, and its bytes.
struct File {
  std::string_view path;
  std::string_view data;
};

}  // namespace skyvane::embed
