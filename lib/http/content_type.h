#pragma once

#include <string_view>

namespace skyvane::http {

// Content type of a file name's extension ("text/javascript; charset=utf-8"), empty if unknown.
std::string_view TypeByExtension(std::string_view name);

// The content type of a body judged from its first 512 bytes, with the sniffing rules browsers use
// (the common subset: HTML, XML, PDF, images, fonts, archives, text versus binary).
std::string_view DetectContentType(std::string_view data);

}  // namespace skyvane::http
