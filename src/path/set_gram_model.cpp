// set_gram_model.cpp: see set_gram_model.h.
#include "set_gram_model.h"

#include <algorithm>
#include <cstddef>

#include "dense_kernels.h"

namespace kovra {
namespace path {

SetGramModel::SetGramModel(const Standardized* std,
                           const std::vector<double>& y_tilde, int capacity)
    : GaussianModel(std),
      residual_(std, y_tilde),
      is_pending_(std->cols.size(), 0),
      slot_(std->cols.size(), -1),
      capacity_(capacity) {}

bool SetGramModel::all_cached(const std::vector<int>& set) const {
  for (int j : set) {
    if (slot_[j] < 0) return false;
  }
  return true;
}

void SetGramModel::sync() const {
  for (int j : pending_) {
    residual_.move_to(j, beta_[j]);
    is_pending_[j] = 0;
  }
  updates_ += static_cast<long long>(pending_.size());
  pending_.clear();
}

void SetGramModel::recompute_cached_gradients() {
  sync();
  for (std::size_t a = 0; a < cached_.size(); ++a) {
    cached_g_[a] = residual_.gradient(cached_[a]);
  }
  cached_g_current_ = true;
}

bool SetGramModel::cache(const std::vector<int>& set) {
  if (dropped_) return false;
  std::vector<int> fresh;
  for (int j : set) {
    if (slot_[j] < 0) fresh.push_back(j);
  }
  const int old = cached();
  const int total = old + static_cast<int>(fresh.size());
  if (total > capacity_) {
    // The set has outgrown what the cache may hold: from here on every
    // gradient and move goes through the residual.
    sync();
    dropped_ = true;
    std::fill(slot_.begin(), slot_.end(), -1);
    cached_.clear();
    std::vector<int>().swap(cached_);
    std::vector<double>().swap(gram_);
    std::vector<double>().swap(cached_g_);
    stride_ = 0;
    return false;
  }
  if (!fresh.empty()) {
    if (total > stride_) {
      // Room for growth by half again, so that a set growing a few columns
      // at a time is not copied at every step.
      const int stride =
          std::min(capacity_, std::max(total, stride_ + stride_ / 2));
      std::vector<double> grown(static_cast<std::size_t>(stride) * stride);
      for (int b = 0; b < old; ++b) {
        std::copy(gram_column(b), gram_column(b) + old,
                  grown.data() + static_cast<std::size_t>(b) * stride);
      }
      gram_.swap(grown);
      stride_ = stride;
    }
    const int k = static_cast<int>(fresh.size());
    const SelectedColumns before(*std_, cached_);
    const SelectedColumns joining(*std_, fresh);
    double* corner = gram_.data() + static_cast<std::size_t>(old) * stride_;
    std_->x->cross(before.block(), joining.block(), std_->w.data(), corner,
                   stride_);
    std::vector<double> block(static_cast<std::size_t>(k) * k);
    std_->x->gram(joining.block(), std_->w.data(), block.data(), StopCheck());
    for (int b = 0; b < k; ++b) {
      double* column = corner + static_cast<std::size_t>(b) * stride_;
      std::copy(block.data() + static_cast<std::size_t>(b) * k,
                block.data() + static_cast<std::size_t>(b + 1) * k,
                column + old);
      for (int a = 0; a < old; ++a) {
        gram_[static_cast<std::size_t>(a) * stride_ + old + b] = column[a];
      }
    }
    for (int a = 0; a < k; ++a) {
      slot_[fresh[a]] = old + a;
      cached_.push_back(fresh[a]);
    }
    cached_g_.resize(cached_.size());
    if (cached_g_current_) {
      sync();
      for (int a = 0; a < k; ++a) {
        cached_g_[old + a] = residual_.gradient(fresh[a]);
      }
    }
  }
  if (!cached_g_current_) recompute_cached_gradients();
  return true;
}

double SetGramModel::gradient(int j) const {
  const int s = slot_[j];
  if (s >= 0 && cached_g_current_) return cached_g_[s];
  sync();
  return residual_.gradient(j);
}

void SetGramModel::move(int j, double delta) {
  beta_[j] += delta;
  const int s = slot_[j];
  if (s >= 0 && cached_g_current_) {
    const double* column = gram_column(s);
    dense_axpy(column, -delta, cached_g_.data(), cached());
    if (!is_pending_[j]) {
      is_pending_[j] = 1;
      pending_.push_back(j);
    }
    return;
  }
  sync();
  residual_.move_to(j, beta_[j]);
  // The cached gradients did not see this move.
  if (!cached_.empty()) cached_g_current_ = false;
}

void SetGramModel::all_gradients(double* g) const {
  sync();
  residual_.all_gradients(g);
  // Fresh from the residual, so the cached ones can start over from them.
  for (std::size_t a = 0; a < cached_.size(); ++a) {
    cached_g_[a] = g[cached_[a]];
  }
  cached_g_current_ = true;
}

bool SetGramModel::residual(double* out) const {
  sync();
  return residual_.residual(out);
}

void SetGramModel::some_gradients(const std::vector<int>& cols,
                                  double* g) const {
  sync();
  for (int j : cols) {
    g[j] = residual_.gradient(j);
    // As fresh as all_gradients() would leave it.
    if (slot_[j] >= 0 && cached_g_current_) cached_g_[slot_[j]] = g[j];
  }
}

double SetGramModel::residual_squares() const {
  sync();
  return residual_.residual_squares();
}

double SetGramModel::residual_dot_response() const {
  sync();
  return residual_.residual_dot_response();
}

void SetGramModel::gram_times(const std::vector<int>& set, const double* v,
                              double* out) const {
  if (!all_cached(set)) {
    residual_.gram_times(set, v, out);
    return;
  }
  std::fill(out, out + set.size(), 0.0);
  for (std::size_t b = 0; b < set.size(); ++b) {
    const double* column = gram_column(slot_[set[b]]);
    const double vb = v[b];
    if (vb == 0.0) continue;
    for (std::size_t a = 0; a < set.size(); ++a) {
      out[a] += column[slot_[set[a]]] * vb;
    }
  }
}

void SetGramModel::set_gram(const std::vector<int>& set, double* out) const {
  if (!all_cached(set)) {
    residual_.set_gram(set, out);
    return;
  }
  const std::size_t k = set.size();
  for (std::size_t b = 0; b < k; ++b) {
    const double* column = gram_column(slot_[set[b]]);
    for (std::size_t a = 0; a < k; ++a) out[b * k + a] = column[slot_[set[a]]];
  }
}

void SetGramModel::refresh() {
  sync();
  // The residual takes one update per moved column per sync rather than
  // one per move, so its rounding grows slowly; it is rebuilt once the
  // updates since the last rebuild outnumber the non-zero coefficients a
  // few times over, which keeps a rebuild's cost (one update per non-zero)
  // a fraction of theirs.
  long long nonzero = 0;
  for (double b : beta_) nonzero += b != 0.0;
  if (updates_ <= 4 * nonzero) return;
  residual_.refresh();
  updates_ = 0;
  if (!cached_.empty()) recompute_cached_gradients();
}

}  // namespace path
}  // namespace kovra
