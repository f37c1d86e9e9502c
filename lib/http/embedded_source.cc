#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "lib/http/entity_tag.h"
#include "lib/http/file_source.h"

namespace skyvane::http {

namespace {

std::string baseName(std::string_view name) {
  if (name.empty()) return "/";
  std::size_t slash = name.rfind('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

std::string parentOf(std::string_view name) {
  std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(name.substr(0, slash));
}

// A clean relative path, or empty when the path has empty, "." or ".." segments.
std::string normalize(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = std::min(path.find('/', pos), path.size());
    std::string_view part = path.substr(pos, slash - pos);
    if (part.empty() || part == "." || part == "..") return {};
    pos = slash + 1;
  }
  return std::string(path);
}

class EmbeddedHandle : public File {
 public:
  EmbeddedHandle(FileInfo info, std::string_view data, std::vector<FileInfo> entries)
      : info_(std::move(info)), data_(data), entries_(std::move(entries)) {}

  const FileInfo& Info() const override { return info_; }

  FileResult<std::size_t> ReadAt(std::uint64_t offset, std::span<char> out) override {
    if (offset >= data_.size()) return 0;
    std::size_t n = std::min<std::size_t>(out.size(), data_.size() - offset);
    std::memcpy(out.data(), data_.data() + offset, n);
    return n;
  }

  FileResult<std::vector<FileInfo>> ReadDir() override {
    if (!info_.is_dir) return std::unexpected(FileError{FileErrc::Failed, "not a directory"});
    return entries_;
  }

 private:
  FileInfo info_;
  std::string_view data_;
  std::vector<FileInfo> entries_;
};

class EmbeddedTable : public FileSource {
 public:
  explicit EmbeddedTable(std::vector<EmbeddedFile> files) {
    dirs_.insert("");
    for (auto& file : files) {
      std::string path = normalize(file.path);
      if (path.empty()) continue;
      FileInfo info{baseName(path), false, file.data.size(), file.mod_time, ContentTag(file.data)};
      for (std::string dir = parentOf(path); !dir.empty(); dir = parentOf(dir)) dirs_.insert(dir);
      files_.insert_or_assign(path, Entry{std::move(info), file.data});
    }
  }

  FileResult<std::unique_ptr<File>> Open(std::string_view name) const override {
    if (auto it = files_.find(name); it != files_.end()) {
      return std::make_unique<EmbeddedHandle>(it->second.info, it->second.data,
                                              std::vector<FileInfo>{});
    }
    if (dirs_.contains(name)) {
      FileInfo info{baseName(name), true, 0, {}, {}};
      return std::make_unique<EmbeddedHandle>(std::move(info), std::string_view{}, list(name));
    }
    return std::unexpected(FileError{FileErrc::NotFound, "file does not exist"});
  }

 private:
  struct Entry {
    FileInfo info;
    std::string_view data;
  };

  std::vector<FileInfo> list(std::string_view dir) const {
    std::vector<FileInfo> entries;
    for (const auto& [path, entry] : files_) {
      if (parentOf(path) == dir) entries.push_back(entry.info);
    }
    for (const auto& sub : dirs_) {
      if (!sub.empty() && parentOf(sub) == dir) entries.push_back({baseName(sub), true, 0, {}, {}});
    }
    std::ranges::sort(entries, {}, &FileInfo::name);
    return entries;
  }

  std::map<std::string, Entry, std::less<>> files_;
  std::set<std::string, std::less<>> dirs_;
};

}  // namespace

std::shared_ptr<const FileSource> EmbeddedSource(std::vector<EmbeddedFile> files) {
  return std::make_shared<EmbeddedTable>(std::move(files));
}

}  // namespace skyvane::http
