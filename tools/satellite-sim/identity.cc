#include "tools/satellite-sim/identity.h"

#include <fmt/format.h>
#include <openssl/sha.h>

#include <array>
#include <utility>

namespace skyvane::sim {
namespace {

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

Digest digestOf(std::string_view seed, int index, std::string_view purpose) {
  const std::string input = fmt::format("{}/{}/{}", seed, index, purpose);
  Digest digest{};
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  return digest;
}

constexpr std::array<std::string_view, 6> Hosters = {"Hetzner", "OVH",          "netcup",
                                                     "IONOS",   "DigitalOcean", "Scaleway"};

}  // namespace

std::string DeriveHex(std::string_view seed, int index, std::string_view purpose) {
  std::string hex;
  hex.reserve(2 * SHA256_DIGEST_LENGTH);
  for (unsigned char byte : digestOf(seed, index, purpose))
    fmt::format_to(std::back_inserter(hex), "{:02x}", byte);
  return hex;
}

uint64_t DeriveNumber(std::string_view seed, int index, std::string_view purpose) {
  const Digest digest = digestOf(seed, index, purpose);
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | digest[i];
  return value;
}

Identity DeriveIdentity(std::string_view seed, int index, std::string address, int port) {
  Identity identity;
  identity.index = index;
  identity.machineId = DeriveHex(seed, index, "machine-id").substr(0, 32);
  identity.token = DeriveHex(seed, index, "communication-token");
  identity.hostname = fmt::format("sim-{:04d}", index + 1);
  identity.hoster = std::string(Hosters[DeriveNumber(seed, index, "hoster") % Hosters.size()]);
  identity.address = std::move(address);
  identity.port = port;
  return identity;
}

}  // namespace skyvane::sim
