#pragma once

// Where a file server's files come from: a directory on disk or a table of files built into the
// program. Names are relative to the root, '/'-separated and already cleaned: "" is the root,
// "static/index.js" a file below it. A source never opens anything outside its root.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace skyvane::http {

enum class FileErrc { NotFound, Forbidden, Failed };

struct FileError {
  FileErrc code = FileErrc::Failed;
  std::string message;
};

template <class T>
using FileResult = std::expected<T, FileError>;

struct FileInfo {
  std::string name;  // last element of the path
  bool is_dir = false;
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point mod_time{};  // the epoch when unknown
  std::string etag;                                  // quoted entity tag, empty when none
};

class File {
 public:
  virtual ~File() = default;
  virtual const FileInfo& Info() const = 0;
  // Reads up to out.size() bytes at offset; 0 at the end of the file.
  virtual FileResult<std::size_t> ReadAt(std::uint64_t offset, std::span<char> out) = 0;
  // Entries of a directory, sorted by name.
  virtual FileResult<std::vector<FileInfo>> ReadDir() = 0;
};

class FileSource {
 public:
  virtual ~FileSource() = default;
  virtual FileResult<std::unique_ptr<File>> Open(std::string_view name) const = 0;
};

// Files below root on disk. Symbolic links are followed only while they stay below the root.
std::shared_ptr<const FileSource> DirectorySource(std::string root);

struct EmbeddedFile {
  std::string path;       // "static/index.js"
  std::string_view data;  // must outlive the source (usually static storage)
  std::chrono::system_clock::time_point mod_time{};
};

// A read-only tree of files built into the program; directories follow from the paths.
std::shared_ptr<const FileSource> EmbeddedSource(std::vector<EmbeddedFile> files);

}  // namespace skyvane::http
