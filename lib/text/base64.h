#pragma once

// Base64 (RFC 4648) for credentials and tokens: HTTP Basic and SMTP authentication, pairing
// tokens, and the URL-safe form that signed web tokens use.

#include <string>
#include <string_view>

namespace skyvane::text {

// The standard alphabet; `pad` adds the trailing '=' to a multiple of four characters.
std::string Base64(std::string_view bytes, bool pad = true);

// The URL-safe alphabet ('-' and '_') without padding, as signed web tokens carry it.
std::string Base64Url(std::string_view bytes);

}  // namespace skyvane::text
