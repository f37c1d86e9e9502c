#pragma once

// Content negotiation by Accept-Encoding (RFC 9110, 12.5.3).

#include <span>
#include <string_view>

namespace skyvane::http {

// The coding to send of `available` (in the server's order of preference), or "" for the
// representation without coding. The client's highest q-value wins and the server's order breaks
// ties; q=0 refuses a coding, "*" stands for every coding the header does not name. When the
// client refuses even the uncoded form and accepts none of `available`, the uncoded form is sent
// all the same, which the standard allows in place of 406.
std::string_view ChooseEncoding(std::string_view acceptEncoding,
                                std::span<const std::string_view> available);

}  // namespace skyvane::http
