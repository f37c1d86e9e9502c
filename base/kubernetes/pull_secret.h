#pragma once

// The image pull secrets of recurring-container jobs: IMAGE_PULL_SECRET names one, or none.

#include <string>
#include <vector>

namespace skyvane::kubernetes {

struct LocalObjectReference {
  std::string name;
};

// Empty when `imagePullSecret` is empty, else one reference with that name.
std::vector<LocalObjectReference> GetPullSecret(const std::string& imagePullSecret);

}  // namespace skyvane::kubernetes
