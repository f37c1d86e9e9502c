#include "base/api/ui/handlers.h"

namespace skyvane::api::ui {

// Recurring containers.
void getRecurringContainers(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void createRecurringContainer(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void updateRecurringContainer(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void deleteRecurringContainer(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void getRecurringContainerRuns(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}
void getRecurringContainerRunLogs(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  notImplemented(r, w);
}

}  // namespace skyvane::api::ui
