#pragma once

// The system-information document a satellite answers to SYSINFO LIST. Operating system,
// partitions, block devices and the data point travel in the JSON form of their stored records;
// the processor and the network interfaces have a wire form of their own.

#include <string>

#include "base/background/sysinfo_document.h"
#include "lib/record/record.h"

namespace skyvane::sim {

// The simulator answers with exactly the document the control plane reads.
using CoreInfo = background::cpuCore;
using CpuInfo = background::cpu;
using NetworkInterface = background::ifface;
using SystemInformation = background::systemInformation;

// One line of a streamed package operation.
struct StreamedLogMessage {
  record::Time timestamp = record::ZeroTime;
  std::string message;
};
SKYVANE_RECORD(StreamedLogMessage, SKYVANE_FIELD(StreamedLogMessage, timestamp, "-", "timestamp"),
               SKYVANE_FIELD(StreamedLogMessage, message, "-", "message"));

}  // namespace skyvane::sim
