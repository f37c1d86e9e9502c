#include "base/api/common/error_response.h"
#include "base/api/ui/handlers.h"
#include "lib/http/status.h"
#include "lib/json/json.h"

namespace skyvane::api::ui {

// The console's enrolment page shows the registration key, so signed-in callers may read it.
void getSettingsValue(const base::Deps& d, http::Request& r, http::ResponseWriter& w) {
  if (r.Var("key") != "registrationkey") {
    return common::WriteError(w, http::StatusNotFound, "Key not found");
  }
  w.WriteHeader(http::StatusOK);
  w.Write(json::EncodeLine(d.config.registrationKey));
}

// No job registers with the job-status facility, so the list is always empty.
void getJobRunnerStatus(const base::Deps&, http::Request&, http::ResponseWriter& w) {
  w.WriteHeader(http::StatusOK);
  w.Write("{\"jobrunner\":[]}\n");
}

}  // namespace skyvane::api::ui
