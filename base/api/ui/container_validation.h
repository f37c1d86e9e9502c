#pragma once

// The gate every container-group definition passes before it is stored or sent to a satellite.

#include "base/database/models_container.h"
#include "lib/http/response_writer.h"

namespace skyvane::api::ui {

// Checks the group and tidies it: on true nothing is written and every container's networks
// list has its repeated names removed (first occurrence kept, order kept). On false the answer
// is already written: 400 {"message": "The validation failed"}, which does not say which rule
// failed.
bool validateContainerGroup(database::DatabaseContainerGroup& group, http::ResponseWriter& w);
bool validateContainerGroup(database::ContainerGroup& group, http::ResponseWriter& w);

}  // namespace skyvane::api::ui
