#pragma once

// A unit's live journal (see EntryStream for its tasks and how it ends).
//
//   auto journal = protocol::StreamUnitLogs(server, unit, limits, request.stop);
//   while (auto entry = journal->Entries().Receive()) ... send it on ...
//   journal->Wait();

#include <memory>
#include <stop_token>
#include <string_view>

#include "base/database/models_server.h"
#include "base/protocol/entry_stream.h"
#include "base/protocol/limits.h"
#include "base/protocol/systemctl.h"

namespace skyvane::protocol {

using JournalStream = EntryStream<JournalEntry>;

// Starts the live journal of the unit (a name validation::CheckUnitName accepts) on the
// server's satellite.
std::unique_ptr<JournalStream> StreamUnitLogs(const database::Server& server, std::string_view unit,
                                              const Limits& limits, std::stop_token stop);

}  // namespace skyvane::protocol
