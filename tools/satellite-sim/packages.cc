#include "tools/satellite-sim/packages.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string_view>

namespace skyvane::sim {
namespace {

struct Entry {
  std::string_view name;
  std::string_view summary;
  std::string_view version;  // the version servers have installed
  std::string_view update;   // the newer version some servers are offered
};

constexpr std::array<Entry, 40> Catalogue = {{
    {"apt", "commandline package manager", "2.6.1", "2.6.1+deb12u1"},
    {"bash", "GNU Bourne Again SHell", "5.2.15-2+b2", "5.2.15-2+b7"},
    {"base-files", "Debian base system miscellaneous files", "12.4+deb12u5", "12.4+deb12u6"},
    {"ca-certificates", "Common CA certificates", "20230311", "20230311+deb12u1"},
    {"coreutils", "GNU core utilities", "9.1-1", "9.1-1"},
    {"curl", "command line tool for transferring data with URL syntax", "7.88.1-10+deb12u5",
     "7.88.1-10+deb12u8"},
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

constexpr uint8_t Installed = 1;
constexpr uint8_t AutoInstalled = 2;
constexpr uint8_t UpdatePending = 4;  // the installed version is the older one

constexpr std::size_t CoreEntries = 36;  // entries from here on are optional server software

std::optional<std::size_t> find(std::string_view name) {
  for (std::size_t i = 0; i < Catalogue.size(); ++i) {
    if (Catalogue[i].name == name) return i;
  }
  return std::nullopt;
}

database::Package describe(const Entry& entry, uint8_t flags) {
  database::Package p;
  p.name = std::string(entry.name);
  p.mostRecentVersion = std::string(entry.update);
  p.isInstalled = (flags & Installed) != 0;
  p.isAutoInstalled = p.isInstalled && (flags & AutoInstalled) != 0;
  p.hasUpdate = p.isInstalled && (flags & UpdatePending) != 0 && entry.version != entry.update;
  if (p.isInstalled) p.installedVersion = std::string(p.hasUpdate ? entry.version : entry.update);
  p.summary = std::string(entry.summary);
  p.source = "bookworm";
  p.architecture = entry.name.starts_with("base-files") ? "all" : "amd64";
  return p;
}

}  // namespace

PackageSet::PackageSet(uint64_t choice) : flags_(Catalogue.size(), 0) {
  for (std::size_t i = 0; i < Catalogue.size(); ++i) {
    const uint64_t bits = choice >> (i % 60);
    uint8_t flags = 0;
    if (i < CoreEntries || (bits & 1) != 0) flags |= Installed;
    if (i >= 10 && i < CoreEntries && (bits & 2) != 0) flags |= AutoInstalled;
    if ((bits & 12) == 0) flags |= UpdatePending;  // about one in four
    flags_[i] = flags;
  }
}

std::vector<database::Package> PackageSet::List() const {
  std::lock_guard lock(mu_);
  std::vector<database::Package> packages;
  packages.reserve(Catalogue.size());
  for (std::size_t i = 0; i < Catalogue.size(); ++i) {
    packages.push_back(describe(Catalogue[i], flags_[i]));
  }
  return packages;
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
    flags_[*i] = Installed;
    lines.push_back(fmt::format("Setting up {} ({}) ...", name, Catalogue[*i].update));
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
    lines.push_back(fmt::format("Removing {} ({}) ...", name, Catalogue[*i].update));
  }
  return lines;
}

std::vector<std::string> PackageSet::Update() {
  std::lock_guard lock(mu_);
  std::vector<std::string> lines{"Reading package lists...", "Calculating upgrade..."};
  std::size_t upgraded = 0;
  for (std::size_t i = 0; i < Catalogue.size(); ++i) {
    const uint8_t pending = Installed | UpdatePending;
    if ((flags_[i] & pending) != pending || Catalogue[i].version == Catalogue[i].update) continue;
    flags_[i] &= static_cast<uint8_t>(~UpdatePending);
    lines.push_back(fmt::format("Setting up {} ({}) ...", Catalogue[i].name, Catalogue[i].update));
    ++upgraded;
  }
  lines.push_back(fmt::format("{} upgraded, 0 newly installed, 0 to remove.", upgraded));
  return lines;
}

}  // namespace skyvane::sim
