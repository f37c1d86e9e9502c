/*
 * Turns the optional IMAGE_PULL_SECRET setting into a list of zero or one secret references.
 */
#include "base/kubernetes/pull_secret.h"

namespace skyvane::kubernetes {

std::vector<LocalObjectReference> GetPullSecret(const std::string& imagePullSecret) {
  if (imagePullSecret.empty()) return {};
  return {LocalObjectReference{.name = imagePullSecret}};
}

}  // namespace skyvane::kubernetes
