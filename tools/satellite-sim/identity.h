#pragma once

// Who a simulated satellite is. Everything is derived from the fleet's seed and the satellite's
// index, so a restarted simulator presents the same servers, with the same tokens, again.

#include <cstdint>
#include <string>
#include <string_view>

namespace skyvane::sim {

struct Identity {
  int index = 0;          // 0-based position in the fleet
  std::string machineId;  // 32 hexadecimal digits, like /etc/machine-id
  std::string token;      // the communication token, 64 hexadecimal digits
  std::string hostname;   // sim-0001 for index 0
  std::string hoster;
  std::string address;  // the loopback address it listens on
  int port = 0;
};

// SHA-256 of "<seed>/<index>/<purpose>" as hexadecimal text. Keyed by the seed, so tokens of a
// fleet started with a private seed cannot be guessed from its host names.
std::string DeriveHex(std::string_view seed, int index, std::string_view purpose);

// The first 64 bits of the same digest, for the choices that shape a simulated machine.
uint64_t DeriveNumber(std::string_view seed, int index, std::string_view purpose);

Identity DeriveIdentity(std::string_view seed, int index, std::string address, int port);

}  // namespace skyvane::sim
