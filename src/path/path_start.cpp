// path_start.cpp: see path_start.h.
#include "path_start.h"

#include <algorithm>
#include <cmath>

namespace kovra {
namespace path {

namespace {

// The furthest a prediction reaches, in steps of the last two solutions:
// beyond it (a penalty far from the last ones) the line says little.
constexpr double kLongestReach = 4.0;

}  // namespace

void PathStart::add(const std::vector<double>& b, double b0, double lambda) {
  before_.swap(last_);
  before_b0_ = last_b0_;
  before_lambda_ = last_lambda_;
  last_ = b;
  last_b0_ = b0;
  last_lambda_ = lambda;
  kept_ = std::min(kept_ + 1, 2);
}

bool PathStart::predict(double lambda, const std::vector<double>& lower,
                        const std::vector<double>& upper,
                        std::vector<double>& b, double& b0) const {
  if (kept_ < 2 || last_lambda_ == before_lambda_) return false;
  const double t = (lambda - last_lambda_) / (last_lambda_ - before_lambda_);
  if (!(t > 0.0 && t <= kLongestReach)) return false;
  b.resize(last_.size());
  bool moved = false;
  for (std::size_t j = 0; j < last_.size(); ++j) {
    const double now = last_[j];
    double next = now + t * (now - before_[j]);
    // A coefficient at zero stays there, one whose sign would change
    // stops at zero.
    if (now == 0.0 || next * now < 0.0 || !std::isfinite(next)) next = 0.0;
    next = std::min(std::max(next, lower[j]), upper[j]);
    if (next != now) moved = true;
    b[j] = next;
  }
  b0 = last_b0_ + t * (last_b0_ - before_b0_);
  return moved && std::isfinite(b0);
}

}  // namespace path
}  // namespace kovra
