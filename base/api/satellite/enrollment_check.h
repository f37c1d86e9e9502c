#pragma once

// Checks an enrolment before anything is stored: the machine id names a table partition, the
// token travels on a protocol line, and the host is dialled by every later exchange.

#include "base/api/satellite/enrollment.h"
#include "lib/error/error.h"

namespace skyvane::api::satellite {

// "packages_" plus the machine id must fit PostgreSQL's 63-byte identifiers, or two long ids
// would be cut to the same partition name.
inline constexpr std::size_t MaxMachineIdBytes = 54;
inline constexpr std::size_t MaxTokenBytes = 512;
inline constexpr std::size_t MaxHosterBytes = 255;

// The enrolment with its host in canonical form (IP addresses as inet_ntop writes them, names in
// lower case without a trailing dot), or an InvalidInput error that says which field is wrong.
Result<enrollment> CheckEnrollment(enrollment e);

}  // namespace skyvane::api::satellite
