#pragma once

// The gate every container group definition passes before it is stored or sent to a satellite.

#include "base/database/models_container.h"
#include "lib/http/response_writer.h"

namespace skyvane::api::ui {

// True when the definition is complete; its containers' network lists are then free of repeats
// (first occurrence kept, order kept) and nothing has been written. False after answering 400
// "The validation failed", which does not say which rule failed.
bool validateContainerGroup(database::DatabaseContainerGroup& group, http::ResponseWriter& w);

}  // namespace skyvane::api::ui
