#include "tools/satellite-sim/packages.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string_view>

namespace skyvane::sim {
namespace {

struct Entry {
  std::string name;
  std::string summary;
  std::string version;  // the version servers have installed
  std::string update;   // the newer version some servers are offered
};

const std::array<Entry, 40> Hand = {{
    {"apt", "commandline package manager", "2.6.1", "2.6.1+deb12u1"},
    {"bash", "GNU Bourne Again SHell", "5.2.15-2+b2", "5.2.15-2+b7"},
    {"base-files", "Debian base system miscellaneous files", "12.4+deb12u5", "12.4+deb12u6"},
    {"ca-certificates", "Common CA certificates", "20230311", "20230311+deb12u1"},
    {"coreutils", "GNU core utilities", "9.1-1", "9.1-1"},
    {"curl", "command line tool for transferring data with URL syntax <https://curl.se>",
     "7.88.1-10+deb12u5", "7.88.1-10+deb12u8"},
    {"dpkg", "Debian package management system", "1.21.22", "1.21.22"},
    {"git", "fast, scalable, distributed revision control system", "1:2.39.2-1.1",
     "1:2.39.5-0+deb12u1"},
    {"gnupg", "GNU privacy guard - a free PGP replacement", "2.2.40-1.1", "2.2.40-1.1"},
    {"htop", "interactive processes viewer", "3.2.2-2", "3.2.2-2"},
    {"iproute2", "networking and traffic control tools", "6.1.0-3", "6.1.0-3"},
    {"less", "pager program similar to more", "590-2", "590-2.1~deb12u2"},
    {"libc6", "GNU C Library: Shared libraries", "2.36-9+deb12u4", "2.36-9+deb12u9"},
    {"libcurl4", "easy-to-use client-side URL transfer library (OpenSSL flavour)",
     "7.88.1-10+deb12u5", "7.88.1-10+deb12u8"},
    {"libssl3", "Secure Sockets Layer toolkit - shared libraries", "3.0.11-1~deb12u2",
     "3.0.15-1~deb12u1"},
    {"libsystemd0", "systemd utility library", "252.22-1~deb12u1", "252.33-1~deb12u1"},
    {"libxml2", "GNOME XML library", "2.9.14+dfsg-1.3~deb12u1", "2.9.14+dfsg-1.3~deb12u1"},
    {"linux-image-amd64", "Linux for 64-bit PCs (meta-package)", "6.1.76-1", "6.1.119-1"},
    {"locales", "GNU C Library: National Language (locale) data [support]", "2.36-9+deb12u4",
     "2.36-9+deb12u9"},
    {"logrotate", "Log rotation utility", "3.21.0-1", "3.21.0-1"},
    {"nano", "small, friendly text editor inspired by Pico", "7.2-1", "7.2-1+deb12u1"},
    {"openssh-client", "secure shell (SSH) client", "1:9.2p1-2+deb12u2", "1:9.2p1-2+deb12u4"},
    {"openssh-server", "secure shell (SSH) server", "1:9.2p1-2+deb12u2", "1:9.2p1-2+deb12u4"},
    {"openssl", "Secure Sockets Layer toolkit - cryptographic utility", "3.0.11-1~deb12u2",
     "3.0.15-1~deb12u1"},
    {"perl", "Larry Wall's Practical Extraction and Report Language", "5.36.0-7+deb12u1",
     "5.36.0-7+deb12u1"},
    {"python3", "interactive high-level object-oriented language (default python3 version)",
     "3.11.2-1+b1", "3.11.2-1+b1"},
    {"rsync", "fast, versatile, remote (and local) file-copying tool", "3.2.7-1",
     "3.2.7-1+deb12u2"},
    {"sudo", "Provide limited super user privileges to specific users", "1.9.13p3-1+deb12u1",
     "1.9.13p3-1+deb12u1"},
    {"systemd", "system and service manager", "252.22-1~deb12u1", "252.33-1~deb12u1"},
    {"tar", "GNU version of the tar archiving utility", "1.34+dfsg-1.2", "1.34+dfsg-1.2+deb12u1"},
    {"tzdata", "time zone and daylight-saving time data", "2024a-0+deb12u1", "2024b-0+deb12u1"},
    {"ufw", "program for managing a Netfilter firewall", "0.36.2-1", "0.36.2-1"},
    {"unattended-upgrades", "automatic installation of security upgrades", "2.9.1+nmu3",
     "2.9.1+nmu3"},
    {"vim", "Vi IMproved - enhanced vi editor", "2:9.0.1378-2", "2:9.0.1378-2+deb12u1"},
    {"wget", "retrieves files from the web", "1.21.3-1+b2", "1.21.3-1+deb12u1"},
    {"wireguard-tools", "fast, modern, secure kernel VPN tunnel (userland utilities)",
     "1.0.20210914-1+b1", "1.0.20210914-1+b1"},
    {"docker.io", "Linux container runtime", "20.10.24+dfsg1-1+b3", "20.10.24+dfsg1-1+deb12u1"},
    {"nginx", "small, powerful, scalable web/proxy server", "1.22.1-9", "1.22.1-9+deb12u1"},
    {"postgresql-15", "The World's Most Advanced Open Source Relational Database", "15.6-0+deb12u1",
     "15.10-0+deb12u1"},
    {"redis-server", "Persistent key-value database with network interface", "5:7.0.15-1~deb12u1",
     "5:7.0.15-1~deb12u1"},
}};

// Stems of the generated part of the catalogue; each gives a library, its development files,
// the tool itself and its documentation, data and bindings, as Debian splits them.
constexpr std::array<std::string_view, 144> Stems = {
    "acl",
    "apparmor",
    "archive",
    "argon2",
    "attr",
    "audit",
    "avahi",
    "blkid",
    "brotli",
    "bsd",
    "bz2",
    "cairo",
    "cap",
    "cbor",
    "cgroup",
    "cjson",
    "cmark",
    "com-err",
    "cryptsetup",
    "cups",
    "dbus",
    "dconf",
    "debconf",
    "device-mapper",
    "dns",
    "drm",
    "dw",
    "edit",
    "elf",
    "event",
    "expat",
    "ext2fs",
    "fdisk",
    "ffi",
    "fido2",
    "fontconfig",
    "freetype",
    "fribidi",
    "fuse",
    "gcrypt",
    "gdbm",
    "geoip",
    "git2",
    "glib",
    "gmp",
    "gnutls",
    "gpg-error",
    "gpgme",
    "graphite",
    "grpc",
    "gssapi",
    "harfbuzz",
    "hogweed",
    "icu",
    "idn2",
    "inih",
    "iptc",
    "isl",
    "jansson",
    "jbig",
    "jemalloc",
    "jpeg",
    "json-c",
    "k5crypto",
    "kmod",
    "krb5",
    "ldap",
    "lmdb",
    "lua",
    "lz4",
    "lzma",
    "lzo",
    "magic",
    "mariadb",
    "mnl",
    "mount",
    "mpc",
    "mpfr",
    "msgpack",
    "ncurses",
    "netfilter",
    "nettle",
    "nfnetlink",
    "nftables",
    "nghttp2",
    "nl",
    "nspr",
    "nss",
    "numa",
    "oniguruma",
    "p11-kit",
    "pam",
    "pango",
    "pcap",
    "pcre2",
    "pixman",
    "png",
    "popt",
    "pq",
    "procps",
    "protobuf",
    "psl",
    "pthread-stubs",
    "python",
    "readline",
    "rtmp",
    "sasl",
    "seccomp",
    "selinux",
    "semanage",
    "sepol",
    "slang",
    "smartcols",
    "snappy",
    "sodium",
    "sqlite",
    "ssh",
    "tasn1",
    "tiff",
    "tinfo",
    "tirpc",
    "uchardet",
    "udev",
    "unistring",
    "usb",
    "uuid",
    "uv",
    "webp",
    "wrap",
    "x11",
    "xau",
    "xcb",
    "xdmcp",
    "xext",
    "xslt",
    "xxhash",
    "yaml",
    "zstd",
    "zlib",
    "zmq",
    "zip",
    "gd",
    "oath",
    "xmlsec",
};

struct Form {
  std::string_view prefix, suffix, summary;
};
constexpr std::array<Form, 8> Forms = {{
    {"lib", "1", "{} shared library"},
    {"lib", "-dev", "{} development files"},
    {"", "-tools", "{} command line utilities"},
    {"", "-doc", "{} documentation"},
    {"lib", "-common", "{} common files"},
    {"python3-", "", "Python 3 bindings for {}"},
    {"lib", "-perl", "Perl interface to {}"},
    {"golang-", "-dev", "Go bindings for {}"},
}};

uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// The hand-picked packages first, then the generated ones; versions are stable across runs.
const std::vector<Entry>& catalogue() {
  static const std::vector<Entry> entries = [] {
    std::vector<Entry> out(Hand.begin(), Hand.end());
    for (std::size_t f = 0; f < Forms.size(); ++f) {
      for (std::size_t s = 0; s < Stems.size(); ++s) {
        const Form& form = Forms[f];
        const uint64_t h = mix(f * 1000 + s);
        const std::string version =
            fmt::format("{}.{}.{}-{}", 1 + h % 9, (h >> 8) % 20, (h >> 16) % 12, 1 + (h >> 24) % 4);
        out.push_back(Entry{.name = fmt::format("{}{}{}", form.prefix, Stems[s], form.suffix),
                            .summary = fmt::format(fmt::runtime(form.summary), Stems[s]),
                            .version = version,
                            .update = version + fmt::format("+deb12u{}", 1 + (h >> 32) % 3)});
      }
    }
    return out;
  }();
  return entries;
}

constexpr uint8_t Installed = 1;
constexpr uint8_t AutoInstalled = 2;
constexpr uint8_t UpdatePending = 4;  // the installed version is the older one
constexpr uint8_t Upgraded = 8;       // the newer version is installed

constexpr std::size_t CoreEntries = 36;  // entries from here on are optional server software

// Updates appear over the first hours of a server's life: about one in sixty installed
// packages gets one, at a time of its own within this window.
constexpr auto PublishWindow = std::chrono::hours(6);

bool hasNewerVersion(const Entry& entry) { return entry.version != entry.update; }

database::Package describe(const Entry& entry, uint8_t flags) {
  database::Package p;
  p.name = entry.name;
  p.mostRecentVersion = entry.update;
  p.isInstalled = (flags & Installed) != 0;
  p.isAutoInstalled = p.isInstalled && (flags & AutoInstalled) != 0;
  p.hasUpdate = p.isInstalled && (flags & UpdatePending) != 0 && hasNewerVersion(entry);
  if (p.isInstalled) {
    const bool newer = (flags & Upgraded) != 0 || !hasNewerVersion(entry);
    p.installedVersion = newer && !p.hasUpdate ? entry.update : entry.version;
  }
  // Until an update is published, the mirror offers the installed version.
  if (!p.hasUpdate && (flags & Upgraded) == 0) p.mostRecentVersion = entry.version;
  p.summary = entry.summary;
  p.source = "bookworm";
  p.architecture = entry.name.starts_with("base-files") || entry.name.ends_with("-doc") ||
                           entry.name.ends_with("-common")
                       ? "all"
                       : "amd64";
  return p;
}

}  // namespace

std::size_t PackageSet::MaxSize() { return catalogue().size(); }

PackageSet::PackageSet(uint64_t choice, std::size_t size)
    : choice_(choice), flags_(std::min(size, catalogue().size()), 0) {
  for (std::size_t i = 0; i < flags_.size(); ++i) {
    const uint64_t bits = i < Hand.size() ? choice >> (i % 60) : mix(choice * 7919 + i);
    uint8_t flags = 0;
    if (i < CoreEntries || (bits & 1) != 0) flags |= Installed;
    if (i >= 10 && (bits & 2) != 0 && (flags & Installed) != 0) flags |= AutoInstalled;
    // A few updates from the start: about one in four core packages, one in fifty of the rest.
    const bool early = i < Hand.size() ? (bits & 12) == 0 : (bits >> 8) % 50 == 0;
    if (early) flags |= UpdatePending;
    flags_[i] = flags;
  }
}

void PackageSet::publishDue() const {
  const auto age = std::chrono::steady_clock::now() - start_;
  for (std::size_t i = 0; i < flags_.size(); ++i) {
    const uint64_t h = mix(choice_ ^ (i * 0x5851f42d4c957f2dULL));
    if (h % 60 != 0 || (flags_[i] & (Installed | UpdatePending | Upgraded)) != Installed) continue;
    const auto at = PublishWindow * static_cast<double>((h >> 16) % 10'000) / 10'000.0;
    if (age >= at) flags_[i] |= UpdatePending;
  }
}

std::vector<database::Package> PackageSet::List() const {
  std::lock_guard lock(mu_);
  publishDue();
  const auto& entries = catalogue();
  std::vector<database::Package> packages;
  packages.reserve(flags_.size());
  for (std::size_t i = 0; i < flags_.size(); ++i)
    packages.push_back(describe(entries[i], flags_[i]));
  return packages;
}

std::optional<std::size_t> PackageSet::find(std::string_view name) const {
  const auto& entries = catalogue();
  for (std::size_t i = 0; i < flags_.size(); ++i) {
    if (entries[i].name == name) return i;
  }
  return std::nullopt;
}

std::vector<std::string> PackageSet::Install(const std::vector<std::string>& names) {
  std::lock_guard lock(mu_);
  std::vector<std::string> lines{"Reading package lists..."};
  for (const std::string& name : names) {
    const std::optional<std::size_t> i = find(name);
    if (!i) {
      lines.push_back(fmt::format("E: Unable to locate package {}", name));
      continue;
    }
    if ((flags_[*i] & Installed) != 0) {
      lines.push_back(fmt::format("{} is already the newest version.", name));
      continue;
    }
    flags_[*i] = Installed | Upgraded;
    lines.push_back(fmt::format("Setting up {} ({}) ...", name, catalogue()[*i].update));
  }
  return lines;
}

std::vector<std::string> PackageSet::Remove(const std::vector<std::string>& names) {
  std::lock_guard lock(mu_);
  std::vector<std::string> lines{"Reading package lists..."};
  for (const std::string& name : names) {
    const std::optional<std::size_t> i = find(name);
    if (!i || (flags_[*i] & Installed) == 0) {
      lines.push_back(fmt::format("Package '{}' is not installed, so not removed", name));
      continue;
    }
    flags_[*i] = 0;
    lines.push_back(fmt::format("Removing {} ({}) ...", name, catalogue()[*i].version));
  }
  return lines;
}

std::vector<std::string> PackageSet::Update() {
  std::lock_guard lock(mu_);
  publishDue();
  std::vector<std::string> lines{"Reading package lists...", "Calculating upgrade..."};
  std::size_t upgraded = 0;
  const auto& entries = catalogue();
  for (std::size_t i = 0; i < flags_.size(); ++i) {
    const uint8_t pending = Installed | UpdatePending;
    if ((flags_[i] & pending) != pending || !hasNewerVersion(entries[i])) continue;
    flags_[i] = static_cast<uint8_t>((flags_[i] & ~UpdatePending) | Upgraded);
    lines.push_back(fmt::format("Setting up {} ({}) ...", entries[i].name, entries[i].update));
    ++upgraded;
  }
  lines.push_back(fmt::format("{} upgraded, 0 newly installed, 0 to remove.", upgraded));
  return lines;
}

}  // namespace skyvane::sim
