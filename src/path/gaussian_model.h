// gaussian_model.h: the least-squares loss over the standardised columns,
// as the solvers see it.
//
// Notation: m included columns (x~_j = (x_j - c_j) / s_j), weights w
// summing to 1, the working response y~ (y minus offset, centred with an
// intercept), coefficients b, residual r = y~ - X~ b, and
//   loss(b) = (1/2) sum_i w_i r_i^2,
//   g_j     = x~_j' W r      (minus the gradient of the loss),
//   H_jj    = x~_j' W x~_j   (the curvature along coordinate j).
// Two variants keep this state: GramModel holds X~'WX~ and updates g for
// every column at each move (cheap when n >> m), NaiveModel holds r and
// computes g_j on demand (one pass over column j). The solvers are written
// against this interface only.
#ifndef KOVRA_PATH_GAUSSIAN_MODEL_H
#define KOVRA_PATH_GAUSSIAN_MODEL_H

#include <vector>

#include "design.h"

namespace kovra {
namespace path {

// The standardisation shared by both variants: for included column j
// (design column cols[j]) its centre, scale and curvature.
struct Standardized {
  const Design* x = nullptr;
  std::vector<int> cols;
  std::vector<double> mean;       // weighted column means
  std::vector<double> centre;     // mean with an intercept, else 0
  std::vector<double> scale;
  std::vector<double> curvature;  // H_jj
  std::vector<double> w;          // n weights summing to 1
  bool uniform = true;            // all w_i equal
};

// Whether included column j is centred value by value (centred_dot() and
// centred_axpy()) rather than through its raw products and a correction:
// always where the storage does it for free, and where the column's centre
// dwarfs its spread so that the correction would cancel its digits.
bool centres_by_rows(const Standardized& st, int j);

// Some included columns gathered as a block for Design::gram() and
// Design::cross(): their design columns, centres and scales side by side.
struct SelectedColumns {
  SelectedColumns(const Standardized& st, const std::vector<int>& included);
  ColumnBlock block() const {
    return {cols.data(), centre.data(), scale.data(),
            static_cast<int>(cols.size())};
  }
  std::vector<int> cols;
  std::vector<double> centre;
  std::vector<double> scale;
};

class GaussianModel {
 public:
  virtual ~GaussianModel() = default;
  int size() const { return static_cast<int>(beta_.size()); }
  const std::vector<double>& beta() const { return beta_; }
  const Standardized& standardized() const { return *std_; }
  double curvature(int j) const { return std_->curvature[j]; }
  virtual double gradient(int j) const = 0;
  // b_j += delta.
  virtual void move(int j, double delta) = 0;
  // move(j, delta), then gradient(next): a model that can do both in one
  // pass says so by overriding (coordinate descent's every step asks it).
  virtual double move_then_gradient(int j, double delta, int next) {
    move(j, delta);
    return gradient(next);
  }
  // b_j = value exactly (move() adds a difference, which may round).
  void move_to(int j, double value) {
    move(j, value - beta_[j]);
    beta_[j] = value;
  }
  // g for every column into g (size m).
  virtual void all_gradients(double* g) const = 0;
  // sum_i w_i r_i^2 and sum_i w_i r_i y~_i.
  virtual double residual_squares() const = 0;
  virtual double residual_dot_response() const = 0;
  // out_j = x~_j' W (sum_k v_k x~_k) for j, k in the working set `set`.
  virtual void gram_times(const std::vector<int>& set, const double* v,
                          double* out) const = 0;
  // The Gram of the set, G_SS (k x k, column-major), into out.
  virtual void set_gram(const std::vector<int>& set, double* out) const = 0;
  // Recomputes the kept state from the coefficients, clearing the
  // rounding that many small updates accumulate; before every certificate.
  virtual void refresh() = 0;
  // Whether gradient() is free (kept for every column).
  virtual bool gradients_kept() const = 0;
  // The residual r (n values) into out; false for a model that keeps none
  // (its gradients are all kept instead).
  virtual bool residual(double* /*out*/) const { return false; }
  // g_j into g[j] for the listed columns, computed as all_gradients() does.
  virtual void some_gradients(const std::vector<int>& cols, double* g) const {
    for (int j : cols) g[j] = gradient(j);
  }
  // A model whose kept state is affine in the coefficients (a residual)
  // copies it into `state` and returns true; then an affine combination of
  // such copies, taken while only the listed columns moved, is the state at
  // the same combination of their coefficients, and jump_to() sets both
  // without a pass over the columns. Others return false.
  virtual bool copy_state(std::vector<double>& /*state*/) const {
    return false;
  }
  // b_cols[a] = values[a], with `state` the state there (see copy_state()).
  virtual void jump_to(const std::vector<int>& /*cols*/,
                       const double* /*values*/,
                       const std::vector<double>& /*state*/) {}
  // residual_squares() of the residual a copied state holds.
  virtual double state_squares(const std::vector<double>& /*state*/) const {
    return 0.0;
  }

 protected:
  explicit GaussianModel(const Standardized* std)
      : std_(std), beta_(std->cols.size(), 0.0) {}
  const Standardized* std_;
  std::vector<double> beta_;
};

class GramModel : public GaussianModel {
 public:
  // y_tilde: the working response (n).
  // Forms the Gram, asking `stop` as it goes: when it answered true the
  // model is unfinished and must not be used.
  GramModel(const Standardized* std, const std::vector<double>& y_tilde,
            const StopCheck& stop);
  double gradient(int j) const override { return g_[j]; }
  void move(int j, double delta) override;
  void all_gradients(double* g) const override;
  double residual_squares() const override;
  double residual_dot_response() const override;
  void gram_times(const std::vector<int>& set, const double* v,
                  double* out) const override;
  void set_gram(const std::vector<int>& set, double* out) const override;
  void refresh() override;
  bool gradients_kept() const override { return true; }

 private:
  std::vector<double> gram_;  // m x m
  std::vector<double> c_;     // X~' W y~
  std::vector<double> g_;
  double yy_;                 // y~' W y~
};

class NaiveModel : public GaussianModel {
 public:
  NaiveModel(const Standardized* std, const std::vector<double>& y_tilde);
  double gradient(int j) const override;
  void move(int j, double delta) override;
  double move_then_gradient(int j, double delta, int next) override;
  void all_gradients(double* g) const override;
  double residual_squares() const override;
  double residual_dot_response() const override;
  void gram_times(const std::vector<int>& set, const double* v,
                  double* out) const override;
  void set_gram(const std::vector<int>& set, double* out) const override;
  void refresh() override;
  bool residual(double* out) const override;
  bool gradients_kept() const override { return false; }
  // The state is r_, shift_ and w_sum_r_ (n + 2 values).
  bool copy_state(std::vector<double>& state) const override;
  void jump_to(const std::vector<int>& cols, const double* values,
               const std::vector<double>& state) override;
  double state_squares(const std::vector<double>& state) const override;
  // Takes `beta` as the coefficients whose residual was given to the
  // constructor, for a subproblem that starts where the last one ended.
  // The residual is then not y~ - X~ beta for the y~ given, so refresh()
  // and the least-squares certificate do not apply to such a model.
  void assume_beta(const std::vector<double>& beta) { beta_ = beta; }

 private:
  // x~_j' W (v + shift) for an n-vector v, given sum_i w_i v_i.
  double column_product(int j, const double* v, double shift,
                        double w_sum_v) const;
  // sum_i w_i (r_i + shift)^2 for a residual kept as r_ is (n values).
  double squares_of(const double* r, double shift) const;
  // column_product() of an exactly centred column from its centred sum
  // sum_i (x_ij - c_j) w_i v_i (unweighted where the weights are uniform).
  double centred_product(int j, double raw, double shift) const;
  // The true residual is r_ + shift_ (the centring of a column adds the
  // same amount to every row, kept as one number so that a sparse column
  // costs its non-zeros only).
  std::vector<double> r_;
  double shift_ = 0.0;
  double w_sum_r_ = 0.0;    // sum_i w_i r_i (of r_, without the shift)
  std::vector<double> y_;   // y~
  // Per column: centred value by value by the design (always for dense
  // storage; for sparse, where the centre dwarfs the spread), else through
  // the shift above.
  std::vector<char> exact_;
};

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_GAUSSIAN_MODEL_H
