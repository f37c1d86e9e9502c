#pragma once

// One run of a one-shot container on a server's satellite: the satellite starts the container,
// streams its output lines until it ends, and closes the stream with its end line.
//
//   auto run = protocol::StartSingleContainerAndWait(server, "backup", true, stop, container,
//                                                     limits);
//   while (auto line = run->Entries().Receive()) ... store it ...
//   Status outcome = run->Wait();

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/database/models_container.h"
#include "base/database/models_server.h"
#include "base/protocol/entry_stream.h"
#include "base/protocol/limits.h"
#include "lib/record/record.h"

namespace skyvane::protocol {

// How the satellite names and treats the container of the run.
struct SingleContainerMetadata {
  std::string name;
  bool wait = true;
  bool remove = false;
};
SKYVANE_RECORD(SingleContainerMetadata, SKYVANE_FIELD(SingleContainerMetadata, name, "-", "name"),
               SKYVANE_FIELD(SingleContainerMetadata, wait, "-", "wait"),
               SKYVANE_FIELD(SingleContainerMetadata, remove, "-", "remove"));

// The payload of the request.
struct SingleContainerRequest {
  SingleContainerMetadata metadata;
  database::Container container;
};
SKYVANE_RECORD(SingleContainerRequest,
               SKYVANE_FIELD(SingleContainerRequest, metadata, "-", "metadata"),
               SKYVANE_FIELD(SingleContainerRequest, container, "-", "container"));

// Each output line decoded from its JSON string; a line that is not one is logged and dropped.
using SingleContainerStream = EntryStream<std::string>;

// Starts the run. The stream ends when the satellite ends it, when stop fires or when the
// object goes away. A stream that breaks off before its end line fails with ErrStreamCutShort:
// the satellite abandoned the run. The server's online flag is left as it is.
std::unique_ptr<SingleContainerStream> StartSingleContainerAndWait(
    const database::Server& server, std::string_view name, bool remove, std::stop_token stop,
    const database::Container& container, const Limits& limits);

}  // namespace skyvane::protocol
