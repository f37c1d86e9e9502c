#include "base/ntfy/basic_auth.h"

#include "lib/text/base64.h"

namespace skyvane::ntfy {
std::string BasicAuthorization(std::string_view user, std::string_view password) {
  std::string credentials(user);
  credentials += ':';
  credentials += password;
  return "Basic " + text::Base64(credentials);
}

}  // namespace skyvane::ntfy
