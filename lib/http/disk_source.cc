#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "lib/http/file_source.h"
#include "lib/http/unique_fd.h"

namespace skyvane::http {

namespace {

using Clock = std::chrono::system_clock;

FileError errorFromErrno(int err, std::string_view what) {
  FileErrc code = FileErrc::Failed;
  if (err == ENOENT || err == ENOTDIR || err == ELOOP || err == ENAMETOOLONG) {
    code = FileErrc::NotFound;
  } else if (err == EACCES || err == EPERM) {
    code = FileErrc::Forbidden;
  }
  return {code, fmt::format("{}: {}", what, std::strerror(err))};
}

Clock::time_point modTime(const struct stat& st) {
  auto since =
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(since));
}

std::string baseName(std::string_view name) {
  if (name.empty()) return "/";
  std::size_t slash = name.rfind('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// The real path of path (every symbolic link resolved), or the errno of the failure.
std::expected<std::string, int> realPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) return std::unexpected(errno);
  return std::string(resolved.get());
}

bool isBelow(std::string_view path, std::string_view root) {
  if (path == root) return true;
  if (root == "/") return true;
  return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

class DiskFile : public File {
 public:
  DiskFile(UniqueFd fd, FileInfo info) : fd_(std::move(fd)), info_(std::move(info)) {}

  const FileInfo& Info() const override { return info_; }

  FileResult<std::size_t> ReadAt(std::uint64_t offset, std::span<char> out) override {
    for (;;) {
      ssize_t n = ::pread(fd_.Get(), out.data(), out.size(), static_cast<off_t>(offset));
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(errorFromErrno(errno, "read"));
    }
  }

  FileResult<std::vector<FileInfo>> ReadDir() override {
    if (!info_.is_dir) return std::unexpected(FileError{FileErrc::Failed, "not a directory"});
    int copy = ::fcntl(fd_.Get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::unexpected(errorFromErrno(errno, "dup"));
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy));
    if (!dir) {
      ::close(copy);
      return std::unexpected(errorFromErrno(errno, "opendir"));
    }
    std::vector<FileInfo> entries;
    while (dirent* entry = ::readdir(dir.get())) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      // The entry itself: a link is not followed, so a listing never reveals what lies outside.
      if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      entries.push_back({std::string(name),
                         S_ISDIR(st.st_mode),
                         static_cast<std::uint64_t>(st.st_size),
                         modTime(st),
                         {}});
    }
    std::ranges::sort(entries, {}, &FileInfo::name);
    return entries;
  }

 private:
  UniqueFd fd_;
  FileInfo info_;
};

class DiskSource : public FileSource {
 public:
  explicit DiskSource(std::string root) : root_(std::move(root)) {}

  FileResult<std::unique_ptr<File>> Open(std::string_view name) const override {
    if (name.find('\0') != std::string_view::npos || name.starts_with('/')) {
      return std::unexpected(FileError{FileErrc::NotFound, "invalid name"});
    }
    // The root is resolved per call: in development it may be created after start.
    auto real_root = realPath(root_);
    if (!real_root) return std::unexpected(errorFromErrno(real_root.error(), "root"));
    auto real = realPath(name.empty() ? root_ : root_ + "/" + std::string(name));
    if (!real) return std::unexpected(errorFromErrno(real.error(), "open"));
    // A symbolic link may lead anywhere; only what resolves below the root is served.
    if (!isBelow(*real, *real_root)) {
      return std::unexpected(FileError{FileErrc::NotFound, "outside the root"});
    }
    // Non-blocking, so that a FIFO below the root cannot hang the request.
    UniqueFd fd(::open(real->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.Valid()) return std::unexpected(errorFromErrno(errno, "open"));
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return std::unexpected(errorFromErrno(errno, "stat"));
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      return std::unexpected(FileError{FileErrc::NotFound, "not a regular file"});
    }
    FileInfo info{baseName(name),
                  S_ISDIR(st.st_mode),
                  static_cast<std::uint64_t>(st.st_size),
                  modTime(st),
                  {}};
    if (!info.is_dir) {
      info.etag = fmt::format("\"{:x}-{:x}\"",
                              st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec, info.size);
    }
    return std::make_unique<DiskFile>(std::move(fd), std::move(info));
  }

 private:
  std::string root_;
};

}  // namespace

std::shared_ptr<const FileSource> DirectorySource(std::string root) {
  return std::make_shared<DiskSource>(std::move(root));
}

}  // namespace skyvane::http
