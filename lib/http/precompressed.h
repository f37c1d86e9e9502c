#pragma once

// Files served the way a static front with precompressed copies serves them: each file comes with
// its coded forms, made once beforehand, and the form a request gets is chosen by its
// Accept-Encoding. Every answer for a file with coded forms says Vary: Accept-Encoding; each
// form has its own strong ETag, and If-None-Match that names it answers 304.

#include <string>
#include <string_view>
#include <vector>

#include "lib/http/response_writer.h"

namespace skyvane::http {

struct CodedForm {
  std::string coding;     // "br", "gzip"
  std::string_view body;  // must outlive the handler (usually static storage)
};

struct PrecompressedFile {
  std::string path;              // "static/index.js", served as "/static/index.js"
  std::string_view data;         // must outlive the handler
  std::vector<CodedForm> coded;  // in the server's order of preference
};

// Serves GET and HEAD of every file. Everything else goes to `next`: other paths, directories,
// other methods and byte ranges, which are answered from the uncoded form. A coded form that is
// not clearly smaller than the file is never sent.
Handler PrecompressedFiles(std::vector<PrecompressedFile> files, Handler next);

}  // namespace skyvane::http
