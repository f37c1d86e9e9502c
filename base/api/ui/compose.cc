// POST /api/management/server/docker/compose: a compose file as a container-group definition.

#include "lib/compose/compose.h"

#include <string>

#include "base/api/common/context.h"
#include "base/api/ui/compose_conversion.h"
#include "base/api/ui/handlers.h"
#include "lib/http/status.h"
#include "lib/json/json.h"

namespace skyvane::api::ui {
namespace {

// Where the loader stopped, as the inner error of the 422 answer: the operator uploaded the
// document and fixes it from this, so it is not kept to the logs like an internal cause.
struct ComposeFailure {
  int line = 0;
  int column = 0;
  std::string path;
  std::string error;
};
SKYVANE_RECORD(ComposeFailure, SKYVANE_FIELD(ComposeFailure, line, "-", "line,omitempty"),
               SKYVANE_FIELD(ComposeFailure, column, "-", "column,omitempty"),
               SKYVANE_FIELD(ComposeFailure, path, "-", "path,omitempty"),
               SKYVANE_FIELD(ComposeFailure, error, "-", "error"));

struct ComposeFailureResponse {
  std::string message;
  ComposeFailure innerError;
};
SKYVANE_RECORD(ComposeFailureResponse,
               SKYVANE_FIELD(ComposeFailureResponse, message, "-", "message"),
               SKYVANE_FIELD(ComposeFailureResponse, innerError, "-", "innerError"));

void writeParseFailure(http::ResponseWriter& w, const compose::LoadError& error) {
  ComposeFailureResponse response{
      .message = "Failed to parse yaml",
      .innerError = {
          .line = error.line, .column = error.column, .path = error.path, .error = error.Text()}};
  if (!w.Header().Has("Content-Type")) w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(http::StatusUnprocessableEntity);
  w.Write(json::EncodeLine(response));
}

}  // namespace

// The body arrives whole (the server reads it within the route's limit before the handler
// runs), so there is no read failure left to answer here. Variables come from nowhere: a
// document's ${VAR} is empty text or its default, never this process's environment.
void convertDockerCompose(const base::Deps&, http::Request& r, http::ResponseWriter& w) {
  auto project = compose::Load(r.body, compose::Options{});
  if (!project) return writeParseFailure(w, project.error());
  const bool autoUpdate = r.query.Get("auto-update") == "true";
  common::WriteJson(w, json::EncodeLine(ContainerGroupFromCompose(*project, autoUpdate)));
}

}  // namespace skyvane::api::ui
