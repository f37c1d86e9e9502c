#include "lib/http/file_server.h"

#include <fmt/format.h>

#include <array>

#include "lib/http/byte_range.h"
#include "lib/http/conditional.h"
#include "lib/http/http_date.h"
#include "lib/http/url_path.h"

namespace skyvane::http {

namespace {

using Clock = std::chrono::system_clock;
constexpr std::size_t kBlock = 64 * 1024;

// The canonical form of a rooted path: no trailing slash except for "/".
std::string cleanRooted(std::string_view path) {
  std::string clean = CleanPath(path);
  if (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

std::string baseOf(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string htmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// A relative redirect that keeps the query, so it works behind any proxy prefix.
void localRedirect(const Request& r, ResponseWriter& w, std::string target) {
  std::string location = PathEscape(target);
  if (!r.raw_query.empty()) location += "?" + r.raw_query;
  w.Header().Set("Location", location);
  w.WriteHeader(StatusMovedPermanently);
}

void fileError(ResponseWriter& w, const FileError& error) {
  switch (error.code) {
    case FileErrc::NotFound:
      return Error(w, "404 page not found", StatusNotFound);
    case FileErrc::Forbidden:
      return Error(w, "403 Forbidden", StatusForbidden);
    case FileErrc::Failed:
      return Error(w, "500 Internal Server Error", StatusInternalServerError);
  }
}

void writeNotModified(ResponseWriter& w) {
  w.Header().Del("Content-Type");
  w.Header().Del("Content-Length");
  w.Header().Del("Content-Encoding");
  if (w.Header().Has("Etag")) w.Header().Del("Last-Modified");
  w.WriteHeader(StatusNotModified);
}

void dirList(const Request& r, ResponseWriter& w, File& dir) {
  if (NotModifiedSince(r, dir.Info().mod_time)) return writeNotModified(w);
  auto entries = dir.ReadDir();
  if (!entries) return Error(w, "Error reading directory", StatusInternalServerError);
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  std::string body = "<pre>\n";
  for (const auto& entry : *entries) {
    std::string name = entry.name + (entry.is_dir ? "/" : "");
    std::string href = PathEscape(name);
    // "a:b" would read as a URL scheme.
    std::size_t colon = href.find(':');
    if (colon != std::string::npos && colon < href.find('/')) href = "./" + href;
    body += fmt::format("<a href=\"{}\">{}</a>\n", htmlEscape(href), htmlEscape(name));
  }
  body += "</pre>\n";
  w.Write(body);
}

bool copyRange(ResponseWriter& w, File& file, std::uint64_t start, std::uint64_t length) {
  std::array<char, kBlock> block;
  while (length > 0) {
    auto n = file.ReadAt(start, std::span(block.data(), std::min<std::uint64_t>(length, kBlock)));
    if (!n || *n == 0) return false;
    if (!w.Write(std::string_view(block.data(), *n))) return false;
    start += *n;
    length -= *n;
  }
  return true;
}

std::string_view contentType(File& file) {
  if (auto known = TypeByExtension(file.Info().name); !known.empty()) return known;
  std::array<char, 512> head;
  auto n = file.ReadAt(0, head);
  return DetectContentType(std::string_view(head.data(), n ? *n : 0));
}

void serveContent(const Request& r, ResponseWriter& w, File& file) {
  const FileInfo& info = file.Info();
  if (info.mod_time != Clock::time_point{}) {
    w.Header().Set("Last-Modified", FormatHttpDate(info.mod_time));
  }
  if (!info.etag.empty()) w.Header().Set("Etag", info.etag);
  switch (CheckPreconditions(r, info.etag, info.mod_time)) {
    case Precondition::NotModified:
      return writeNotModified(w);
    case Precondition::PreconditionFailed:
      return w.WriteHeader(StatusPreconditionFailed);
    case Precondition::Proceed:
      break;
  }
  if (!w.Header().Has("Content-Type")) w.Header().Set("Content-Type", contentType(file));

  std::string range_header = r.headers.Get("Range");
  if (!RangeStillValid(r, info.etag, info.mod_time)) range_header.clear();
  auto ranges = ParseRange(range_header, info.size);
  if (!ranges) {
    if (ranges.error() == RangeErr::NoOverlap) {
      w.Header().Set("Content-Range", fmt::format("bytes */{}", info.size));
      return Error(w, "invalid range: failed to overlap", StatusRequestedRangeNotSatisfiable);
    }
    return Error(w, "invalid range", StatusRequestedRangeNotSatisfiable);
  }
  std::uint64_t start = 0;
  std::uint64_t length = info.size;
  int status = StatusOK;
  // Several ranges are answered with the whole file, which the standard allows.
  if (ranges->size() == 1) {
    start = (*ranges)[0].start;
    length = (*ranges)[0].length;
    status = StatusPartialContent;
    w.Header().Set("Content-Range",
                   fmt::format("bytes {}-{}/{}", start, start + length - 1, info.size));
  }
  w.Header().Set("Accept-Ranges", "bytes");
  w.Header().Set("Content-Length", std::to_string(length));
  w.WriteHeader(status);
  if (r.method != "HEAD") copyRange(w, file, start, length);
}

void serveFile(const FileSource& source, const Request& r, ResponseWriter& w) {
  std::string url = r.path.starts_with('/') ? r.path : "/" + r.path;
  // Names that a file system could read as something else are never looked up.
  if (url.find('\0') != std::string::npos || url.find('\\') != std::string::npos) {
    return Error(w, "404 page not found", StatusNotFound);
  }
  if (url.ends_with("/index.html")) return localRedirect(r, w, "./");
  std::string name = cleanRooted(url).substr(1);
  auto opened = source.Open(name);
  if (!opened) return fileError(w, opened.error());
  std::unique_ptr<File> file = std::move(*opened);

  // Canonical URLs: directories end in a slash, files do not.
  if (file->Info().is_dir && !url.ends_with('/')) return localRedirect(r, w, baseOf(url) + "/");
  if (!file->Info().is_dir && url.ends_with('/')) return localRedirect(r, w, "../" + baseOf(url));

  if (file->Info().is_dir) {
    auto index = source.Open(name.empty() ? "index.html" : name + "/index.html");
    if (!index || (*index)->Info().is_dir) return dirList(r, w, *file);
    file = std::move(*index);
  }
  serveContent(r, w, *file);
}

}  // namespace

Handler FileServer(std::shared_ptr<const FileSource> source) {
  return [source = std::move(source)](Request& r, ResponseWriter& w) { serveFile(*source, r, w); };
}

Handler StripPrefix(std::string prefix, Handler next) {
  return [prefix = std::move(prefix), next = std::move(next)](Request& r, ResponseWriter& w) {
    if (!r.path.starts_with(prefix)) return NotFound(r, w);
    std::string path = std::exchange(r.path, r.path.substr(prefix.size()));
    std::string raw_path = r.raw_path;
    if (r.raw_path.starts_with(prefix)) r.raw_path = r.raw_path.substr(prefix.size());
    next(r, w);
    r.path = std::move(path);
    r.raw_path = std::move(raw_path);
  };
}

}  // namespace skyvane::http
