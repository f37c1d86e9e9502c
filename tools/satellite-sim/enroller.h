#pragma once

// Enrolment of simulated satellites with the control plane: POST /api/server/enroll with the
// registration key, as a real satellite does once after installation.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "base/api/satellite/enrollment.h"
#include "lib/error/error.h"
#include "lib/record/record.h"
#include "tools/satellite-sim/identity.h"

namespace skyvane::sim {

using Enrollment = api::satellite::enrollment;

struct EnrollOptions {
  std::string serverUrl = "http://127.0.0.1:8090";
  std::string registrationKey;
  // One enrolment waits for the control plane's first exchanges with the satellite.
  std::chrono::milliseconds requestTimeout{std::chrono::seconds(60)};
  // How long to keep trying while the control plane cannot be reached (it may still be starting).
  std::chrono::milliseconds reachWait{std::chrono::seconds(30)};
  std::size_t concurrency = 8;
};

enum class EnrollOutcome { Enrolled, AlreadyEnrolled };

struct EnrollSummary {
  std::size_t enrolled = 0;
  std::size_t alreadyEnrolled = 0;
  std::size_t failed = 0;
};

Enrollment EnrollmentOf(const Identity& identity);

// One enrolment. 204 is success; a 500 naming a duplicate key means the server is enrolled from
// an earlier run. Transport failures are retried until reachWait has passed.
Result<EnrollOutcome> Enroll(const EnrollOptions& options, const Identity& identity,
                             std::stop_token stop = {});

// Enrols every identity, at most options.concurrency at a time; logs each failure.
EnrollSummary EnrollAll(const EnrollOptions& options, const std::vector<Identity>& identities,
                        std::stop_token stop = {});

}  // namespace skyvane::sim
