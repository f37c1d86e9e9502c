#pragma once

// A small client of the Kubernetes API for a pod inside the cluster: CronJobs of one namespace,
// created, replaced and deleted. Every request carries the service-account token, verifies the
// API server with the cluster's CA and has a time limit.
//
//   auto client = k8s::Client::New(*config);
//   k8s::CronJobClient cronJobs = client->CronJobs(ns);
//   if (auto st = cronJobs.Delete(name); !st && k8s::IsNotFound(st.error())) ...

#include <stop_token>
#include <string>
#include <string_view>

#include "lib/error/error.h"
#include "lib/k8s/in_cluster.h"

namespace skyvane::k8s {

class CronJobClient;

class Client {
 public:
  // Fails when the configuration names no usable API server or token.
  static Result<Client> New(ClusterConfig config);

  // The CronJobs of a namespace (a DNS label, as ReadNamespace gives).
  CronJobClient CronJobs(std::string ns) const;

 private:
  explicit Client(ClusterConfig config) : config_(std::move(config)) {}
  ClusterConfig config_;
};

// Failures carry the API's own reason: NotFound (404), Conflict (409, the object exists),
// InvalidInput (400, 422), Unavailable (429, 5xx), TimedOut and Cancelled for the transport.
class CronJobClient {
 public:
  CronJobClient(ClusterConfig config, std::string ns)
      : config_(std::move(config)), namespace_(std::move(ns)) {}

  const std::string& Namespace() const { return namespace_; }

  // `document` is a batch/v1 CronJob; its metadata.name names it.
  Status Create(const std::string& document, std::stop_token stop = {}) const;
  // Replaces the CronJob `name` as a whole.
  Status Replace(std::string_view name, const std::string& document,
                 std::stop_token stop = {}) const;
  // Deletes with the default options: the API server removes the CronJob's jobs with it.
  Status Delete(std::string_view name, std::stop_token stop = {}) const;

 private:
  Status send(std::string method, std::string_view name, const std::string& body,
              std::stop_token stop) const;

  ClusterConfig config_;
  std::string namespace_;
};

inline bool IsNotFound(const Error& error) { return error.Kind() == ErrorKind::NotFound; }
inline bool IsAlreadyExists(const Error& error) { return error.Kind() == ErrorKind::Conflict; }

}  // namespace skyvane::k8s
