#pragma once

// The Kubernetes API server of a cluster, on loopback for tests behind TLS with a certificate of
// its own, with the service-account directory a pod would find (token, ca.crt, namespace): CronJobs
// of one namespace created, replaced and deleted. It checks the path, the bearer token and every
// CronJob document against the batch/v1 schema (unknown fields refused, as with strict field
// validation), and answers Status documents as the API server does. It can also refuse everything
// or stay silent.
//
//   FakeKubernetes cluster;
//   KubernetesRecurringContainers cronJobs(config, cluster.Cluster());
//   EXPECT_EQ(cluster.CronJobs().size(), 1);

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/k8s/in_cluster.h"

namespace skyvane::http {
class Server;
}

namespace skyvane::testing {

class TlsFront;

struct KubernetesRequest {
  std::string method;
  std::string path;
  std::string authorization;
  int status = 0;  // what the fake answered
};

class FakeKubernetes {
 public:
  static constexpr const char* Token = "service-account-token-5ecret";
  static constexpr const char* Namespace = "skyvane";

  FakeKubernetes();  // listens on 127.0.0.1 at a free port; writes the service-account files
  ~FakeKubernetes();
  FakeKubernetes(const FakeKubernetes&) = delete;
  FakeKubernetes& operator=(const FakeKubernetes&) = delete;

  // Where a client finds this cluster; requests time out after `timeout`.
  k8s::InCluster Cluster(std::chrono::milliseconds timeout = std::chrono::seconds(2)) const;
  const std::string& ServiceAccountDir() const { return dir_; }

  // The stored CronJobs by name.
  std::map<std::string, nlohmann::json> CronJobs() const;
  std::vector<KubernetesRequest> Requests() const;
  // The request bodies as received, for checks on what was sent in the clear.
  std::string Bodies() const;

  // Every request is answered with this status from now on; 0 serves again.
  void FailWith(int status);
  // Requests wait without an answer until Release (or the end of the fake).
  void Hang();
  void Release();

 private:
  int serve(const std::string& method, const std::string& path, const std::string& authorization,
            const std::string& body, std::string& answer);
  int serveCronJob(const std::string& method, const std::string& name, const std::string& body,
                   std::string& answer);

  std::string dir_;
  mutable std::mutex mu_;
  std::condition_variable released_;
  bool hang_ = false;
  int failStatus_ = 0;
  std::map<std::string, nlohmann::json> cronJobs_;
  std::vector<KubernetesRequest> requests_;
  std::string bodies_;
  std::unique_ptr<http::Server> server_;  // its handlers use everything above
  std::unique_ptr<TlsFront> front_;       // the address clients see
};

// The first way `document` departs from the batch/v1 CronJob schema, or empty when it conforms.
std::string CronJobSchemaViolation(const nlohmann::json& document);

}  // namespace skyvane::testing
