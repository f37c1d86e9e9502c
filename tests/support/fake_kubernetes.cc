/*
 * Serves CronJobs of one namespace the way the Kubernetes API server would for a client in a pod.
 * A plain HTTP server on loopback sits behind a TLS front whose self-signed certificate is copied
 * as ca.crt into a temporary service-account directory, next to the token and namespace files.
 * Every request passes through serve, which holds one mutex for the whole exchange, waits out Hang
 * and records the request. It then checks the token, any forced failure and the path before
 * serveCronJob creates, replaces or deletes. Bodies are checked against a reduced CronJob schema
 * by the recursive violation functions, which report the first departure as a dotted path and a
 * reason.
 */
#include "tests/support/fake_kubernetes.h"

#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>

#include "lib/http/request.h"
#include "lib/http/server.h"
#include "tests/support/tls_front.h"

namespace skyvane::testing {
namespace {

using nlohmann::json;

// Joined with the namespace and /cronjobs, e.g. /apis/batch/v1/namespaces/skyvane/cronjobs for the
// collection.
constexpr std::string_view cronJobsPrefix = "/apis/batch/v1/namespaces/";

// The part of the batch/v1 CronJob schema (Kubernetes' OpenAPI document) that a CronJob of
// recurring containers may touch, in the same JSON-schema form. Objects take only the
// properties listed.
const json& cronJobSchema() {
  // Parsed once, on first use. Two keywords differ from JSON Schema: $ref names an entry of
  // definitions directly, and additional gives the rule for every key not in properties, as for
  // labels and annotations. Only violation and objectViolation understand them.
  static const json schema = json::parse(R"({
  "type": "object", "required": ["apiVersion", "kind", "metadata", "spec"],
  "properties": {
    "apiVersion": {"type": "string", "enum": ["batch/v1"]},
    "kind": {"type": "string", "enum": ["CronJob"]},
    "metadata": {"$ref": "ObjectMeta", "required": ["name"]},
    "spec": {
      "type": "object", "required": ["schedule", "jobTemplate"],
      "properties": {
        "schedule": {"type": "string", "minLength": 1},
        "timeZone": {"type": "string"},
        "concurrencyPolicy": {"type": "string", "enum": ["Allow", "Forbid", "Replace"]},
        "suspend": {"type": "boolean"},
        "startingDeadlineSeconds": {"type": "integer", "minimum": 0},
        "successfulJobsHistoryLimit": {"type": "integer", "minimum": 0},
        "failedJobsHistoryLimit": {"type": "integer", "minimum": 0},
        "jobTemplate": {
          "type": "object", "required": ["spec"],
          "properties": {
            "metadata": {"$ref": "ObjectMeta"},
            "spec": {
              "type": "object", "required": ["template"],
              "properties": {
                "backoffLimit": {"type": "integer", "minimum": 0},
                "ttlSecondsAfterFinished": {"type": "integer", "minimum": 0},
                "activeDeadlineSeconds": {"type": "integer", "minimum": 1},
                "parallelism": {"type": "integer", "minimum": 0},
                "completions": {"type": "integer", "minimum": 0},
                "template": {
                  "type": "object", "required": ["spec"],
                  "properties": {
                    "metadata": {"$ref": "ObjectMeta"},
                    "spec": {
                      "type": "object", "required": ["containers"],
                      "properties": {
                        "restartPolicy": {"type": "string", "enum": ["Never", "OnFailure"]},
                        "serviceAccountName": {"type": "string"},
                        "imagePullSecrets": {"type": "array", "items": {
                          "type": "object", "required": ["name"],
                          "properties": {"name": {"$ref": "Name"}}}},
                        "containers": {"type": "array", "minItems": 1, "items": {
                          "type": "object", "required": ["name"],
                          "properties": {
                            "name": {"$ref": "Label"},
                            "image": {"type": "string", "minLength": 1},
                            "imagePullPolicy": {"type": "string",
                                                "enum": ["Always", "IfNotPresent", "Never"]},
                            "command": {"type": "array", "items": {"type": "string"}},
                            "args": {"type": "array", "items": {"type": "string"}},
                            "env": {"type": "array", "items": {
                              "type": "object", "required": ["name"],
                              "properties": {
                                "name": {"type": "string", "pattern": "^[-._a-zA-Z][-._a-zA-Z0-9]*$"},
                                "value": {"type": "string"},
                                "valueFrom": {"type": "object", "properties": {
                                  "secretKeyRef": {"type": "object", "required": ["key"],
                                    "properties": {
                                      "name": {"$ref": "Name"},
                                      "key": {"type": "string", "pattern": "^[-._a-zA-Z0-9]+$"},
                                      "optional": {"type": "boolean"}}},
                                  "configMapKeyRef": {"type": "object", "required": ["key"],
                                    "properties": {
                                      "name": {"$ref": "Name"},
                                      "key": {"type": "string"},
                                      "optional": {"type": "boolean"}}}}}}}}}}}}}}}}}}}}}},
  "definitions": {
    "Label": {"type": "string", "maxLength": 63, "pattern": "^[a-z0-9]([-a-z0-9]*[a-z0-9])?$"},
    "Name": {"type": "string", "maxLength": 253,
             "pattern": "^[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*$"},
    "ObjectMeta": {"type": "object", "properties": {
      "name": {"$ref": "Name"},
      "generateName": {"type": "string", "pattern": "^[a-z0-9][-a-z0-9.]*$"},
      "namespace": {"$ref": "Label"},
      "labels": {"type": "object", "additional": {"type": "string"}},
      "annotations": {"type": "object", "additional": {"type": "string"}}}}
  }})");
  return schema;
}

// Declared ahead because the object and array checks recurse through it.
std::string violation(const json& schema, const json& value, const std::string& at);

// Required keys are checked first, in the order the schema lists them, then each present key in
// the object's iteration order; the first failure wins. For example, metadata without name gives
// CronJob.metadata.name: Required value, and a key outside properties is refused unless the schema
// has additional.
std::string objectViolation(const json& schema, const json& value, const std::string& at) {
  if (!value.is_object()) return at + ": expected an object";
  for (const auto& key : schema.value("required", json::array())) {
    if (!value.contains(key.get<std::string>())) {
      return fmt::format("{}.{}: Required value", at, key.get<std::string>());
    }
  }
  // A local copy, since value returns one; rule points into it and stays valid for the loop.
  const json properties = schema.value("properties", json::object());
  for (const auto& [key, item] : value.items()) {
    const std::string where = fmt::format("{}.{}", at, key);
    const json* rule = nullptr;
    if (properties.contains(key)) {
      rule = &properties[key];
    } else if (schema.contains("additional")) {
      rule = &schema["additional"];
    } else {
      return where + ": unknown field";
    }
    if (std::string found = violation(*rule, item, where); !found.empty()) return found;
  }
  return {};
}

// Without minLength or maxLength the bounds are 0 and 1<<20 characters. The enum is checked before
// the pattern, and a pattern must match the whole text, so a container name of Web fails Label
// with Invalid value: "Web".
std::string stringViolation(const json& schema, const json& value, const std::string& at) {
  if (!value.is_string()) return at + ": expected a string";
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() < schema.value("minLength", std::size_t{0})) return at + ": too short";
  if (text.size() > schema.value("maxLength", std::size_t{1} << 20)) return at + ": too long";
  if (schema.contains("enum") &&
      std::find(schema["enum"].begin(), schema["enum"].end(), value) == schema["enum"].end()) {
    return fmt::format("{}: Unsupported value: \"{}\"", at, text);
  }
  if (schema.contains("pattern") &&
      !std::regex_match(text, std::regex(schema["pattern"].get<std::string>()))) {
    return fmt::format("{}: Invalid value: \"{}\"", at, text);
  }
  return {};
}

// A $ref copies the named definition and, when the referring schema lists required keys, replaces
// the definition's list with them. So top-level metadata must have a name, while the metadata of
// the job and pod templates need not.
std::string violation(const json& schema, const json& value, const std::string& at) {
  if (schema.contains("$ref")) {
    json resolved = cronJobSchema()["definitions"][schema["$ref"].get<std::string>()];
    if (schema.contains("required")) resolved["required"] = schema["required"];
    return violation(resolved, value, at);
  }
  // Integers below the schema's minimum, or below 0 when it gives none, are too small:
  // activeDeadlineSeconds of 0 is refused while backoffLimit of 0 passes. A type this function
  // does not handle ends in no rule for.
  const std::string type = schema.value("type", "");
  if (type == "object") return objectViolation(schema, value, at);
  if (type == "string") return stringViolation(schema, value, at);
  if (type == "boolean") return value.is_boolean() ? "" : at + ": expected a boolean";
  if (type == "integer") {
    if (!value.is_number_integer()) return at + ": expected an integer";
    return value.get<long long>() < schema.value("minimum", 0LL) ? at + ": too small" : "";
  }
  if (type == "array") {
    if (!value.is_array()) return at + ": expected an array";
    // Too few items is reported like a missing key, e.g. containers: [] gives ...containers:
    // Required value. Each item is checked with its index in the path, such as containers[0].
    if (value.size() < schema.value("minItems", std::size_t{0})) return at + ": Required value";
    for (std::size_t i = 0; i < value.size(); ++i) {
      auto found = violation(schema["items"], value[i], fmt::format("{}[{}]", at, i));
      if (!found.empty()) return found;
    }
    return {};
  }
  return at + ": no rule for " + type;
}

// An env entry takes a value or a reference, never both.
std::string envViolation(const json& document) {
  for (const auto& container :
       document["spec"]["jobTemplate"]["spec"]["template"]["spec"]["containers"]) {
    for (const auto& entry : container.value("env", json::array())) {
      if (entry.contains("value") && entry.contains("valueFrom")) {
        return "env: may not have both value and valueFrom";
      }
    }
  }
  return {};
}

// The Status body the API server sends with a failure; code repeats the HTTP status.
json status(int code, const std::string& reason, const std::string& message) {
  return json{{"kind", "Status"},   {"apiVersion", "v1"}, {"status", "Failure"},
              {"message", message}, {"reason", reason},   {"code", code}};
}

// mkdtemp replaces the XXXXXX in the string's own buffer, so pattern names the created directory
// afterwards. Each file ends in a newline.
std::string writeServiceAccount() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "skyvane-serviceaccount-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary directory");
  const std::filesystem::path dir(pattern);
  std::ofstream(dir / "token") << FakeKubernetes::Token << "\n";
  std::ofstream(dir / "namespace") << FakeKubernetes::Namespace << "\n";
  return pattern;
}

}  // namespace

// envViolation runs only on a document that passes the schema, which it relies on.
std::string CronJobSchemaViolation(const json& document) {
  std::string found = violation(cronJobSchema(), document, "CronJob");
  return found.empty() ? envViolation(document) : found;
}

// dir_ is declared first, so the service-account files exist before the server and front are
// built. Port 0 lets the system pick a free port, and the server's error log is discarded.
FakeKubernetes::FakeKubernetes() : dir_(writeServiceAccount()) {
  http::ServerOptions options;
  options.address = "127.0.0.1:0";
  options.error_log = [](std::string_view) {};
  server_ = std::make_unique<http::Server>(
      std::move(options), [this](http::Request& r, http::ResponseWriter& w) {
        std::string answer;
        const int code = serve(r.method, r.path, r.Header("Authorization"), r.body, answer);
        w.Header().Set("Content-Type", "application/json");
        w.WriteHeader(code);
        w.Write(answer);
      });
  if (!server_->Start()) throw std::runtime_error("fake Kubernetes API server cannot listen");
  // The front's certificate is self-signed, so it is the cluster's CA as well.
  front_ = std::make_unique<TlsFront>(dir_, server_->Port());
  std::filesystem::copy_file(front_->CertFile(), std::filesystem::path(dir_) / "ca.crt");
}

// Release comes first so a handler held by Hang can finish. The front goes before the server it
// forwards to, and remove_all takes an error code so a failed cleanup does not throw from the
// destructor.
FakeKubernetes::~FakeKubernetes() {
  Release();
  front_.reset();
  server_->Stop();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

k8s::InCluster FakeKubernetes::Cluster(std::chrono::milliseconds timeout) const {
  return k8s::InCluster{.serviceAccountDir = dir_,
                        .host = "127.0.0.1",
                        .port = std::to_string(front_->Port()),
                        .requestTimeout = timeout};
}

// Returns a copy made under the lock, since request handling may change the map meanwhile.
std::map<std::string, json> FakeKubernetes::CronJobs() const {
  std::lock_guard lock(mu_);
  return cronJobs_;
}

std::vector<KubernetesRequest> FakeKubernetes::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::string FakeKubernetes::Bodies() const {
  std::lock_guard lock(mu_);
  return bodies_;
}

// The token check in serve runs before this, so a wrong token still gets 401.
void FakeKubernetes::FailWith(int status) {
  std::lock_guard lock(mu_);
  failStatus_ = status;
}

void FakeKubernetes::Hang() {
  std::lock_guard lock(mu_);
  hang_ = true;
}

void FakeKubernetes::Release() {
  {
    std::lock_guard lock(mu_);
    hang_ = false;
  }
  released_.notify_all();
}

// The lock is held from the wait through the answer, so requests are handled one at a time and a
// hung request blocks all later ones. The body and the request are recorded before any check, so
// rejected requests show up in Requests and Bodies too. seen stays valid because nothing else
// appends while the lock is held.
int FakeKubernetes::serve(const std::string& method, const std::string& path,
                          const std::string& authorization, const std::string& body,
                          std::string& answer) {
  std::unique_lock lock(mu_);
  released_.wait(lock, [this] { return !hang_; });
  bodies_ += body;
  KubernetesRequest& seen = requests_.emplace_back(KubernetesRequest{method, path, authorization});
  auto answerWith = [&](int code, const std::string& reason, const std::string& message) {
    answer = status(code, reason, message).dump();
    return seen.status = code;
  };
  if (authorization != fmt::format("Bearer {}", Token)) {
    return answerWith(401, "Unauthorized", "Unauthorized");
  }
  if (failStatus_ != 0) return answerWith(failStatus_, "InternalError", "the server failed");
  // E.g. /apis/batch/v1/namespaces/skyvane/cronjobs/report yields name report, the bare collection
  // yields an empty name, and any other path, including another namespace, gets 404.
  const std::string collection = fmt::format("{}{}/cronjobs", cronJobsPrefix, Namespace);
  std::string name;
  if (path.starts_with(collection + "/")) {
    name = path.substr(collection.size() + 1);
  } else if (path != collection) {
    return answerWith(404, "NotFound", "the server could not find the requested resource");
  }
  seen.status = serveCronJob(method, name, body, answer);
  return seen.status;
}

// Allowed: DELETE by name, POST to the collection and PUT by name. Anything else, such as GET or
// DELETE of the collection, gets 405 before the body is looked at.
int FakeKubernetes::serveCronJob(const std::string& method, const std::string& name,
                                 const std::string& body, std::string& answer) {
  auto fail = [&answer](int code, const std::string& reason, const std::string& message) {
    answer = status(code, reason, message).dump();
    return code;
  };
  const bool named = !name.empty();
  if (method == "DELETE" && named) {
    if (cronJobs_.erase(name) == 0) {
      return fail(404, "NotFound", fmt::format("cronjobs.batch \"{}\" not found", name));
    }
    answer = json{{"kind", "Status"}, {"apiVersion", "v1"}, {"status", "Success"}}.dump();
    return 200;
  }
  if (!(method == "POST" && !named) && !(method == "PUT" && named)) {
    return fail(405, "MethodNotAllowed", "the server does not allow this method");
  }
  // Parsing without exceptions turns malformed JSON into a discarded value instead of throwing on
  // the server thread.
  const json document = json::parse(body, nullptr, false);
  if (document.is_discarded()) return fail(400, "BadRequest", "the body is not JSON");
  if (std::string found = CronJobSchemaViolation(document); !found.empty()) {
    return fail(422, "Invalid", "CronJob.batch is invalid: " + found);
  }
  // The schema check guarantees metadata.name is present and a string.
  const std::string own = document["metadata"]["name"];
  // A document without a namespace is taken to be in the fake's own.
  if (document["metadata"].value("namespace", Namespace) != Namespace) {
    return fail(400, "BadRequest", "the namespace of the object does not match the request");
  }
  if (named && own != name) return fail(400, "BadRequest", "the name does not match the path");
  // Creating an existing name gives 409 and replacing a missing one 404. Otherwise the document is
  // stored under its own name and echoed, with 201 for a create and 200 for a replace.
  const bool exists = cronJobs_.contains(own);
  if (!named && exists) {
    return fail(409, "AlreadyExists", fmt::format("cronjobs.batch \"{}\" already exists", own));
  }
  if (named && !exists) {
    return fail(404, "NotFound", fmt::format("cronjobs.batch \"{}\" not found", own));
  }
  cronJobs_[own] = document;
  answer = document.dump();
  return named ? 200 : 201;
}

}  // namespace skyvane::testing
