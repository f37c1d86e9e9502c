#pragma once

// The fixed thresholds of the measurements, compared in single precision.

#include <cmath>
#include <cstdint>
#include <optional>

namespace skyvane::monitoring {

inline constexpr float CriticalQuota = 0.9f;  // memory, swap and disk usage
inline constexpr float WarningQuota = 0.75f;  // disk usage
inline constexpr float CpuCritical = 90.0f;   // one-day CPU average, percent
inline constexpr float CpuWarning = 75.0f;

inline constexpr const char* SeverityWarning = "warning";
inline constexpr const char* SeverityCritical = "critical";

// used / total in single precision. A zero total gives no quota: 0 / 0 is no number at all, and
// a count over a zero total is a reading that contradicts itself, which is nothing to alert on.
inline std::optional<float> UsageQuota(uint64_t used, uint64_t total) {
  if (total == 0) return std::nullopt;
  const float quota = static_cast<float>(used) / static_cast<float>(total);
  if (!std::isfinite(quota)) return std::nullopt;
  return quota;
}

}  // namespace skyvane::monitoring
