#pragma once

#include <string>
#include <string_view>

namespace skyvane::ntfy {

// "Basic " and the standard Base64 of "user:password".
std::string BasicAuthorization(std::string_view user, std::string_view password);

}  // namespace skyvane::ntfy
