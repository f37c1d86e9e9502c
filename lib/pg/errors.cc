#include "lib/pg/errors.h"

namespace skyvane::pg {

std::optional<std::string> SqlState(const Error& err) {
  constexpr std::string_view marker = "(SQLSTATE ";
  for (const Error* e = &err; e; e = e->Cause()) {
    const std::string& m = e->Message();
    if (const auto at = m.rfind(marker);
        at != std::string::npos && at + marker.size() + 5 <= m.size()) {
      return m.substr(at + marker.size(), 5);
    }
  }
  return std::nullopt;
}

bool IsConnectionState(std::string_view s) {
  return s.starts_with("08") || s == "57P01" || s == "57P02" || s == "57P03";
}

}  // namespace skyvane::pg
