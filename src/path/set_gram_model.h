// set_gram_model.h: least squares on wide designs, with the Gram of the
// working set kept beside the residual.
//
// On a wide design the full Gram is out of reach, and coordinate descent on
// the residual pays n multiply-adds for each gradient and n more for each
// move. Yet the sweeps touch only the working set, whose Gram is small: with
// it a gradient is free and a move costs one column of that Gram. So this
// model keeps G_SS for the columns of the working set (grown by blocks as
// the set grows, never recomputed) and their gradients, and brings the
// residual up to date only when something outside the set needs it: a pass
// over every column, the residual's norm, a certificate.
#ifndef KOVRA_PATH_SET_GRAM_MODEL_H
#define KOVRA_PATH_SET_GRAM_MODEL_H

#include <vector>

#include "gaussian_model.h"

namespace kovra {
namespace path {

class SetGramModel : public GaussianModel {
 public:
  // At most `capacity` columns are cached; a set larger than that is served
  // from the residual alone, as NaiveModel does.
  SetGramModel(const Standardized* std, const std::vector<double>& y_tilde,
               int capacity);

  // Caches the columns of `set` not cached yet (the set only grows along a
  // path). Returns whether every column of the set is cached now; once the
  // set outgrows the capacity the cache is dropped for good.
  bool cache(const std::vector<int>& set);
  int cached() const { return static_cast<int>(cached_.size()); }
  // Whether every column of `set` is cached.
  bool holds(const std::vector<int>& set) const { return all_cached(set); }

  double gradient(int j) const override;
  void move(int j, double delta) override;
  void all_gradients(double* g) const override;
  bool residual(double* out) const override;
  void some_gradients(const std::vector<int>& cols, double* g) const override;
  double residual_squares() const override;
  double residual_dot_response() const override;
  void gram_times(const std::vector<int>& set, const double* v,
                  double* out) const override;
  void set_gram(const std::vector<int>& set, double* out) const override;
  void refresh() override;
  bool gradients_kept() const override { return false; }

 private:
  // Applies the moves made on cached columns to the residual.
  void sync() const;
  // The cached gradients, recomputed from the residual.
  void recompute_cached_gradients();
  bool all_cached(const std::vector<int>& set) const;
  const double* gram_column(int slot) const {
    return gram_.data() + static_cast<std::size_t>(slot) * stride_;
  }

  // The residual at the coefficients of the last sync (its own beta()).
  mutable NaiveModel residual_;
  mutable std::vector<int> pending_;   // cached columns moved since
  mutable std::vector<char> is_pending_;
  std::vector<int> slot_;              // m: position in the cache or -1
  std::vector<int> cached_;            // the cached columns, by position
  std::vector<double> gram_;           // stride_ x stride_, column-major
  int stride_ = 0;
  // Gradients of the cached columns; a pass over every column renews them.
  mutable std::vector<double> cached_g_;
  mutable bool cached_g_current_ = true;
  // Updates of the residual since it was last rebuilt.
  mutable long long updates_ = 0;
  int capacity_;
  bool dropped_ = false;
};

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_SET_GRAM_MODEL_H
