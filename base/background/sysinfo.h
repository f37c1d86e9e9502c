#pragma once

// The system-information refresh: every server is asked for its system-information document,
// its stored hardware is replaced by what the document says, one data point is appended to its
// measurements, and its online and Docker flags are updated.
//
//   background::RefreshSysinfo();                         // the scheduled job, returns at once
//   auto status = background::RefreshServerSysinfo(srv);  // one server, e.g. after enrolment

#include "base/database/models_server.h"
#include "lib/error/error.h"

namespace skyvane::background {

// The job: queues one refresh per server and returns without waiting for them. Refreshes run on
// a bounded pool tied to the database pool's size, so a large fleet does not open a connection
// or a thread per server at once. A server whose previous refresh is still queued or running is
// skipped this time.
void RefreshSysinfo();

// Refreshes one server. Fails only when neither version of the system-information request
// succeeded (the error of the second) or when the Docker flag cannot be stored; a document that
// arrived but could not be stored completely counts as success.
Status RefreshServerSysinfo(const database::Server& server);

// Waits until every refresh queued so far, and the threshold checks they started, have ended.
void WaitForSysinfoRefreshes();

}  // namespace skyvane::background
