#pragma once

// The server record and its hardware companions. Hardware rows are rewritten by every
// system-information refresh and read back whole with the server.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/database/models_firewall.h"
#include "base/database/models_relay.h"
#include "lib/record/record.h"

namespace skyvane::database {

// Which package operation runs on a server (column servers.status).
using PackageStatus = int32_t;
inline constexpr PackageStatus PackageStatusIdle = 0;
inline constexpr PackageStatus PackageStatusInstalling = 1;
inline constexpr PackageStatus PackageStatusUpdating = 2;
inline constexpr PackageStatus PackageStatusRemoving = 3;

// A server's four package counters; computed by queries, never stored.
struct PackageStats {
  int64_t updateCount = 0;
  int64_t installedCount = 0;
  int64_t autoInstalledCount = 0;
  int64_t availableCount = 0;
};
SKYVANE_RECORD(PackageStats,
               SKYVANE_FIELD(PackageStats, updateCount, "update_count", "updateCount"),
               SKYVANE_FIELD(PackageStats, installedCount, "installed_count", "installedCount"),
               SKYVANE_FIELD(PackageStats, autoInstalledCount, "auto_installed_count",
                             "autoInstalledCount"),
               SKYVANE_FIELD(PackageStats, availableCount, "available_count", "availableCount"));

struct CpuCore {
  int32_t id = 0;
  double clockSpeed = 0;
  std::string name;
  int32_t cpuId = 0;
};
SKYVANE_RECORD(CpuCore, SKYVANE_FIELD(CpuCore, id, "id,primarykey,autoincrement", "-"),
               SKYVANE_FIELD(CpuCore, clockSpeed, "clock_speed", "clockSpeed"),
               SKYVANE_FIELD(CpuCore, name, "name", "name"),
               SKYVANE_FIELD(CpuCore, cpuId, "cpu_id", "-"));

struct Cpu {
  int32_t id = 0;
  std::string vendor;
  std::string model;
  std::string architecture;
  int32_t coreCount = 0;
  std::optional<std::vector<CpuCore>> cores;  // null in JSON when never filled
  std::string serverId;
};
SKYVANE_RECORD(Cpu, SKYVANE_FIELD(Cpu, id, "id,primarykey,autoincrement", "-"),
               SKYVANE_FIELD(Cpu, vendor, "vendor", "vendor"),
               SKYVANE_FIELD(Cpu, model, "model", "model"),
               SKYVANE_FIELD(Cpu, architecture, "architecture", "architecture"),
               SKYVANE_FIELD(Cpu, coreCount, "core_count", "coreCount"),
               SKYVANE_FIELD(Cpu, cores, "-", "cores"),
               SKYVANE_FIELD(Cpu, serverId, "server_id", "-"));

struct Address {
  int32_t id = 0;
  std::string address;
  bool isV6 = false;
  int32_t interfaceId = 0;
};
SKYVANE_RECORD(Address, SKYVANE_FIELD(Address, id, "id,primarykey,autoincrement", "-"),
               SKYVANE_FIELD(Address, address, "address", "address"),
               SKYVANE_FIELD(Address, isV6, "is_v6", "isV6"),
               SKYVANE_FIELD(Address, interfaceId, "interface_id", "-"));

struct Interface {
  int32_t id = 0;
  std::optional<std::vector<Address>> addresses;  // null in JSON when never filled
  std::string mac;
  std::string name;
  std::string serverId;
};
SKYVANE_RECORD(Interface, SKYVANE_FIELD(Interface, id, "id,primarykey,autoincrement", "-"),
               SKYVANE_FIELD(Interface, addresses, "-", "addresses"),
               SKYVANE_FIELD(Interface, mac, "mac", "mac"),
               SKYVANE_FIELD(Interface, name, "name", "name"),
               SKYVANE_FIELD(Interface, serverId, "server_id", "-"));

struct Partition {
  int32_t id = 0;
  std::string name;
  int64_t size = 0;
  std::string fileSystem;
  std::string mountpoint;
  std::string serverId;
};
SKYVANE_RECORD(Partition, SKYVANE_FIELD(Partition, id, "id,primarykey,autoincrement", "-"),
               SKYVANE_FIELD(Partition, name, "name", "name"),
               SKYVANE_FIELD(Partition, size, "size", "size"),
               SKYVANE_FIELD(Partition, fileSystem, "file_system", "fileSystem"),
               SKYVANE_FIELD(Partition, mountpoint, "mount_point", "mountpoint"),
               SKYVANE_FIELD(Partition, serverId, "server_id", "-"));

// Temperatures are in thousandths of a degree Celsius.
struct BlockDevice {
  int32_t id = 0;
  std::string serverId;
  std::string name;
  std::optional<std::string> family;
  std::optional<std::string> serialNumber;
  std::optional<std::string> model;
  std::optional<bool> smartStatus;
  std::optional<uint32_t> rotationPerMinute;
  uint64_t capacity = 0;
  std::optional<std::string> driveType;
  std::optional<int32_t> warningTemperature;
  std::optional<int32_t> criticalTemperature;
};
SKYVANE_RECORD(
    BlockDevice, SKYVANE_FIELD(BlockDevice, id, "id,primarykey,autoincrement", "-"),
    SKYVANE_FIELD(BlockDevice, serverId, "server_id", "-"),
    SKYVANE_FIELD(BlockDevice, name, "name", "name"),
    SKYVANE_FIELD(BlockDevice, family, "family", "family"),
    SKYVANE_FIELD(BlockDevice, serialNumber, "serial_number", "serialNumber"),
    SKYVANE_FIELD(BlockDevice, model, "model", "model"),
    SKYVANE_FIELD(BlockDevice, smartStatus, "smart_status", "smartStatus"),
    SKYVANE_FIELD(BlockDevice, rotationPerMinute, "rotation_per_minute", "rotationPerMinute"),
    SKYVANE_FIELD(BlockDevice, capacity, "capacity", "capacity"),
    SKYVANE_FIELD(BlockDevice, driveType, "drive_type", "driveType"),
    SKYVANE_FIELD(BlockDevice, warningTemperature, "warning_temperature", "warningTemperature"),
    SKYVANE_FIELD(BlockDevice, criticalTemperature, "critical_temperature", "criticalTemperature"));

// A block device with the largest power counters of its measurements; a query result only.
struct BlockDeviceWithPower {
  int32_t id = 0;
  std::string serverId;
  std::string name;
  std::optional<std::string> family;
  std::optional<std::string> serialNumber;
  std::optional<std::string> model;
  std::optional<bool> smartStatus;
  std::optional<uint32_t> rotationPerMinute;
  uint64_t capacity = 0;
  std::optional<std::string> driveType;
  std::optional<int32_t> warningTemperature;
  std::optional<int32_t> criticalTemperature;
  uint64_t powerOnTime = 0;
  uint64_t powerCycleCount = 0;
};
SKYVANE_RECORD(BlockDeviceWithPower, SKYVANE_FIELD(BlockDeviceWithPower, id, "id", "-"),
               SKYVANE_FIELD(BlockDeviceWithPower, serverId, "server_id", "-"),
               SKYVANE_FIELD(BlockDeviceWithPower, name, "name", "name"),
               SKYVANE_FIELD(BlockDeviceWithPower, family, "family", "family"),
               SKYVANE_FIELD(BlockDeviceWithPower, serialNumber, "serial_number", "serialNumber"),
               SKYVANE_FIELD(BlockDeviceWithPower, model, "model", "model"),
               SKYVANE_FIELD(BlockDeviceWithPower, smartStatus, "smart_status", "smartStatus"),
               SKYVANE_FIELD(BlockDeviceWithPower, rotationPerMinute, "rotation_per_minute",
                             "rotationPerMinute"),
               SKYVANE_FIELD(BlockDeviceWithPower, capacity, "capacity", "capacity"),
               SKYVANE_FIELD(BlockDeviceWithPower, driveType, "drive_type", "driveType"),
               SKYVANE_FIELD(BlockDeviceWithPower, warningTemperature, "warning_temperature",
                             "warningTemperature"),
               SKYVANE_FIELD(BlockDeviceWithPower, criticalTemperature, "critical_temperature",
                             "criticalTemperature"),
               SKYVANE_FIELD(BlockDeviceWithPower, powerOnTime, "power_on_time", "powerOnTime"),
               SKYVANE_FIELD(BlockDeviceWithPower, powerCycleCount, "power_cycle_count",
                             "powerCycleCount"));

struct OperatingSystem {
  int32_t id = 0;
  std::string version;
  std::string name;
  std::string serverId;
};
SKYVANE_RECORD(OperatingSystem,
               SKYVANE_FIELD(OperatingSystem, id, "id,primarykey,autoincrement", "-"),
               SKYVANE_FIELD(OperatingSystem, version, "version", "version"),
               SKYVANE_FIELD(OperatingSystem, name, "name", "name"),
               SKYVANE_FIELD(OperatingSystem, serverId, "server_id", "-"));

// One managed server, keyed by the machine id its satellite reports. The communication token
// is the per-server secret of the satellite protocol and never leaves the process in JSON.
struct Server {
  std::string machineId;
  std::string hoster;
  std::string communicationHost;
  uint16_t communicationPort = 0;
  std::string communicationToken;
  std::string hostname;
  uint64_t ram = 0;
  uint64_t uptime = 0;
  PackageStatus status = PackageStatusIdle;
  // When the running package operation took the status; empty while idle. A claim older than
  // the operation time bound was left by a process that died (see protocol::PackageClaim).
  std::optional<record::Time> statusSince;
  int64_t lastReported = 0;
  bool firewallEnabled = false;
  bool syncFirewall = false;
  float cost = 0;
  int32_t billingPeriod = 0;
  std::optional<int64_t> relayClientId;
  std::optional<int64_t> relayServerId;
  std::string serverName;
  bool isOnline = false;
  bool autoUpdate = false;
  bool dockerAvailable = false;

  // Filled when the server is read whole; not columns.
  std::vector<Cpu> cpus;
  std::vector<Interface> interfaces;
  std::vector<Partition> partitions;
  std::vector<BlockDeviceWithPower> blockDevices;
  std::vector<FirewallRule> firewallRules;
  std::optional<PackageStats> packageStats;
  std::optional<OperatingSystem> operatingSystem;
  std::optional<RelayClient> relayClient;
};
SKYVANE_RECORD(Server, SKYVANE_FIELD(Server, machineId, "machine_id,primarykey", "machineId"),
               SKYVANE_FIELD(Server, hoster, "hoster", "hoster"),
               SKYVANE_FIELD(Server, communicationHost, "communication_host,unique",
                             "communicationHost"),
               SKYVANE_FIELD(Server, communicationPort, "communication_port", "communicationPort"),
               SKYVANE_FIELD(Server, communicationToken, "communication_token,unique", "-"),
               SKYVANE_FIELD(Server, hostname, "hostname", "hostname"),
               SKYVANE_FIELD(Server, ram, "ram", "ram"),
               SKYVANE_FIELD(Server, uptime, "uptime", "uptime"),
               SKYVANE_FIELD(Server, status, "status", "status"),
               SKYVANE_FIELD(Server, statusSince, "status_since", "-"),
               SKYVANE_FIELD(Server, lastReported, "last_reported", "lastReported"),
               SKYVANE_FIELD(Server, firewallEnabled, "firewall_enabled", "firewallEnabled"),
               SKYVANE_FIELD(Server, syncFirewall, "sync_firewall", "syncFirewall"),
               SKYVANE_FIELD(Server, cost, "cost", "cost"),
               SKYVANE_FIELD(Server, billingPeriod, "billing_period", "billingPeriod"),
               SKYVANE_FIELD(Server, relayClientId, "relay_client_id", "-"),
               SKYVANE_FIELD(Server, relayServerId, "relay_server_id", "-"),
               SKYVANE_FIELD(Server, serverName, "server_name", "serverName"),
               SKYVANE_FIELD(Server, isOnline, "is_online", "isOnline"),
               SKYVANE_FIELD(Server, autoUpdate, "auto_update", "autoUpdate"),
               SKYVANE_FIELD(Server, dockerAvailable, "docker_available", "dockerAvailable"),
               SKYVANE_FIELD(Server, cpus, "-", "cpus,omitempty"),
               SKYVANE_FIELD(Server, interfaces, "-", "interfaces,omitempty"),
               SKYVANE_FIELD(Server, partitions, "-", "partitions,omitempty"),
               SKYVANE_FIELD(Server, blockDevices, "-", "blockDevices,omitempty"),
               SKYVANE_FIELD(Server, firewallRules, "-", "firewallRules,omitempty"),
               SKYVANE_FIELD(Server, packageStats, "-", "packageStats,omitempty"),
               SKYVANE_FIELD(Server, operatingSystem, "-", "operatingSystem,omitempty"),
               SKYVANE_FIELD(Server, relayClient, "-", "relayClient,omitempty"));

}  // namespace skyvane::database
