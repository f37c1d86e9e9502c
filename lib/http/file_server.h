#pragma once

// A handler that serves files the way browsers expect of a file server: the request path, cleaned,
// is the file's path below the source's root. Content type from the extension (else sniffed),
// Last-Modified and ETag with their conditional requests, single byte ranges, HEAD, index.html
// for directories and a listing for a directory without one, and canonical redirects
// ("/dir" -> "dir/", "/f/" -> "../f", ".../index.html" -> "./").

#include <memory>
#include <string>

#include "lib/http/content_type.h"
#include "lib/http/file_source.h"
#include "lib/http/response_writer.h"

namespace skyvane::http {

Handler FileServer(std::shared_ptr<const FileSource> source);

// Removes prefix from the request path before calling next; 404 for paths without it.
Handler StripPrefix(std::string prefix, Handler next);

}  // namespace skyvane::http
