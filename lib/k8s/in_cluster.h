#pragma once

// The configuration a pod finds about its own cluster: the API server from the service
// environment (KUBERNETES_SERVICE_HOST and _PORT), and the service-account token, the cluster's
// certificate authority and the pod's namespace from the files Kubernetes mounts in every pod.
//
//   auto config = k8s::LoadInClusterConfig(k8s::InCluster{.host = h, .port = p});
//   auto ns = k8s::ReadNamespace(k8s::InCluster{});

#include <chrono>
#include <string>
#include <string_view>

#include "lib/error/error.h"

namespace skyvane::k8s {

inline constexpr const char* DefaultServiceAccountDir =
    "/var/run/secrets/kubernetes.io/serviceaccount";

// Where the in-cluster configuration comes from.
struct InCluster {
  std::string serviceAccountDir = DefaultServiceAccountDir;  // holds token, ca.crt, namespace
  std::string host;                                          // KUBERNETES_SERVICE_HOST
  std::string port;                                          // KUBERNETES_SERVICE_PORT
  // One request to the API server, connect to last byte.
  std::chrono::milliseconds requestTimeout{std::chrono::seconds(10)};
};

// What a client needs to reach the API server.
struct ClusterConfig {
  std::string server;  // "https://host:port"
  std::string token;   // bearer token; only ever in the Authorization header
  std::string caFile;  // the cluster's certificate authority (PEM)
  std::chrono::milliseconds requestTimeout{std::chrono::seconds(10)};
};

// Fails when the service environment is missing or the token or CA file cannot be read. The
// token is read at every call, since Kubernetes rotates it in place.
Result<ClusterConfig> LoadInClusterConfig(const InCluster& source);

// The pod's namespace: the "namespace" file with surrounding white space removed. Fails when
// the file cannot be read or holds no valid namespace name.
Result<std::string> ReadNamespace(const InCluster& source);

// A DNS label (RFC 1123): namespaces and container names.
bool IsDnsLabel(std::string_view name);
// A DNS subdomain (RFC 1123): object names.
bool IsDnsSubdomain(std::string_view name);

}  // namespace skyvane::k8s
