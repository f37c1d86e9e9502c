#include "lib/http/content_type.h"

#include <array>
#include <utility>

#include "lib/http/headers.h"

namespace skyvane::http {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 36> kExtensionTypes{{
    {".avif", "image/avif"},
    {".bmp", "image/bmp"},
    {".css", "text/css; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".gif", "image/gif"},
    {".gz", "application/gzip"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/vnd.microsoft.icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".md", "text/markdown; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".otf", "font/otf"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".sh", "text/x-sh; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".tar", "application/x-tar"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".wav", "audio/wav"},
    {".webm", "video/webm"},
    {".webmanifest", "application/manifest+json"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml; charset=utf-8"},
    {".yaml", "application/yaml"},
    {".zip", "application/zip"},
}};

bool isWhitespace(char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }

// An HTML signature: case-insensitive prefix followed by a space or '>'.
bool matchesHtml(std::string_view data, std::string_view sig) {
  if (data.size() < sig.size() + 1) return false;
  if (!EqualFold(data.substr(0, sig.size()), sig)) return false;
  char next = data[sig.size()];
  return next == ' ' || next == '>';
}

bool startsWith(std::string_view data, std::string_view prefix) {
  return data.substr(0, prefix.size()) == prefix;
}

bool isBinary(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

std::string_view TypeByExtension(std::string_view name) {
  std::size_t slash = name.rfind('/');
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string_view ext = name.substr(dot);
  for (const auto& [known, type] : kExtensionTypes) {
    if (EqualFold(known, ext)) return type;
  }
  return {};
}

std::string_view DetectContentType(std::string_view data) {
  data = data.substr(0, 512);
  static constexpr std::string_view kBinaryPrefixes[][2] = {
      {"\xEF\xBB\xBF", "text/plain; charset=utf-8"},
      {"\xFE\xFF", "text/plain; charset=utf-16be"},
      {"\xFF\xFE", "text/plain; charset=utf-16le"},
      {"%PDF-", "application/pdf"},
      {"%!PS-Adobe-", "application/postscript"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"\x89PNG\x0D\x0A\x1A\x0A", "image/png"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"BM", "image/bmp"},
      {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      {"\x1F\x8B\x08", "application/x-gzip"},
      {"PK\x03\x04", "application/zip"},
      {std::string_view("\x00\x61\x73\x6D", 4), "application/wasm"},
  };
  for (const auto& [prefix, type] : kBinaryPrefixes) {
    if (startsWith(data, prefix)) return type;
  }
  if (data.size() >= 14 && startsWith(data, "RIFF") && data.substr(8, 6) == "WEBPVP") {
    return "image/webp";
  }

  std::string_view text = data;
  while (!text.empty() && isWhitespace(text.front())) text.remove_prefix(1);
  static constexpr std::string_view kHtml[] = {"<!DOCTYPE HTML",
                                               "<HTML",
                                               "<HEAD",
                                               "<SCRIPT",
                                               "<IFRAME",
                                               "<H1",
                                               "<DIV",
                                               "<FONT",
                                               "<TABLE",
                                               "<A",
                                               "<STYLE",
                                               "<TITLE",
                                               "<B",
                                               "<BODY",
                                               "<BR",
                                               "<P",
                                               "<!--"};
  for (auto sig : kHtml) {
    if (matchesHtml(text, sig)) return "text/html; charset=utf-8";
  }
  if (startsWith(text, "<?xml")) return "text/xml; charset=utf-8";

  for (char c : data) {
    if (isBinary(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace skyvane::http
