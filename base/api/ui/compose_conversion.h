#pragma once

// A loaded compose project as a container-group definition that the operator names, edits and
// then creates.

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/database/models_container.h"
#include "lib/compose/compose.h"

namespace skyvane::api::ui {

// The id of a group that is not stored yet.
inline constexpr const char* UnsavedGroupId = "00000000-0000-0000-0000-000000000000";

// A duration in Docker's unit; an absent one is 0, which the JSON form leaves out.
int64_t durationToNanoSeconds(const std::optional<std::chrono::nanoseconds>& duration);

// The group: no name, the unsaved id, one container per service and one network per network
// of the project that is neither "default" nor external.
database::DatabaseContainerGroup ContainerGroupFromCompose(const compose::Project& project,
                                                           bool autoUpdate);

}  // namespace skyvane::api::ui
