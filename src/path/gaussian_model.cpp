// gaussian_model.cpp: the two variants of the least-squares state.
#include "gaussian_model.h"

#include <algorithm>
#include <cstddef>

#include "dense_kernels.h"

namespace kovra {
namespace path {

namespace {

// How far c^2 may exceed a column's centred sum of squares before the
// residual model centres that column value by value.
constexpr double kRawCentring = 1 << 20;

// The length of a sets the loop, so w and b must be at least as long.
double weighted_dot(const std::vector<double>& w, const std::vector<double>& a,
                    const std::vector<double>& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += w[i] * a[i] * b[i];
  return s;
}

}  // namespace

// Turns positions among the included columns into design columns, keeping the order of included:
// entry a of the block describes included[a]. block() points into these vectors, so the object
// must outlive every use of the block.
SelectedColumns::SelectedColumns(const Standardized& st,
                                 const std::vector<int>& included) {
  cols.reserve(included.size());
  centre.reserve(included.size());
  scale.reserve(included.size());
  for (int j : included) {
    cols.push_back(st.cols[j]);
    centre.push_back(st.centre[j]);
    scale.push_back(st.scale[j]);
  }
}

// ---- GramModel -------------------------------------------------------------

GramModel::GramModel(const Standardized* std,
                     const std::vector<double>& y_tilde,
                     const StopCheck& stop)
    : GaussianModel(std) {
  const int m = size();
  // The cast comes before the product because m * m can overflow int: m = 50000 already gives
  // 2.5e9.
  gram_.resize(static_cast<std::size_t>(m) * m);
  const ColumnBlock all{std_->cols.data(), std_->centre.data(),
                        std_->scale.data(), m};
  std_->x->gram(all, std_->w.data(), gram_.data(), stop);
  // With an intercept y~ sums to zero under W, so centring the column
  // changes nothing; without one the centre is 0.
  c_.resize(m);
  double w_sum_y = 0.0;
  for (std::size_t i = 0; i < y_tilde.size(); ++i) {
    w_sum_y += std_->w[i] * y_tilde[i];
  }
  for (int j = 0; j < m; ++j) {
    const double raw =
        std_->x->dot_weighted(std_->cols[j], std_->w.data(), y_tilde.data());
    c_[j] = (raw - std_->centre[j] * w_sum_y) / std_->scale[j];
  }
  // The coefficients start at zero, so the residual is y~ and the gradients equal c_.
  g_ = c_;
  yy_ = weighted_dot(std_->w, y_tilde, y_tilde);
}

// Since g = c - G b, adding delta to b_j takes delta times column j of the Gram from g. That keeps
// every gradient current for m operations, whatever the number of rows.
void GramModel::move(int j, double delta) {
  beta_[j] += delta;
  const double* column = gram_.data() + static_cast<std::size_t>(j) * size();
  dense_axpy(column, -delta, g_.data(), size());
}

// Rebuilds g as c - G b from the stored coefficients, skipping zero ones, so rounding gathered in
// move() does not carry over.
void GramModel::refresh() {
  g_ = c_;
  const int m = size();
  for (int j = 0; j < m; ++j) {
    if (beta_[j] == 0.0) continue;
    const double* column = gram_.data() + static_cast<std::size_t>(j) * m;
    dense_axpy(column, -beta_[j], g_.data(), m);
  }
}

void GramModel::all_gradients(double* g) const {
  for (int k = 0; k < size(); ++k) g[k] = g_[k];
}

// r'Wr = y'Wy - 2 b'c + b'Gb, and Gb = c - g.
double GramModel::residual_squares() const {
  double bc = 0.0, bg = 0.0;
  for (int k = 0; k < size(); ++k) {
    if (beta_[k] == 0.0) continue;
    bc += beta_[k] * c_[k];
    bg += beta_[k] * g_[k];
  }
  // Putting Gb = c - g into the quadratic leaves y'Wy - b'c - b'g. With one column, G = 1, c = 3,
  // b = 2, g = 1 and yy_ = 10, this gives 10 - 6 - 2 = 2, the same as 10 - 12 + 4.
  const double rss = yy_ - bc - bg;
  // Near a perfect fit the subtraction can round to slightly below zero, which a sum of squares
  // cannot be.
  return rss > 0.0 ? rss : 0.0;
}

// Uses r'Wy = y'Wy - b'c. It is not clamped as residual_squares() is, because this product can
// truly be negative.
double GramModel::residual_dot_response() const {
  double bc = 0.0;
  for (int k = 0; k < size(); ++k) bc += beta_[k] * c_[k];
  return yy_ - bc;
}

// v and out are indexed by position in set, not by column number. They must not overlap, since
// out[a] is written while v is still needed for later entries.
void GramModel::gram_times(const std::vector<int>& set, const double* v,
                           double* out) const {
  const int m = size();
  for (std::size_t a = 0; a < set.size(); ++a) {
    const double* column =
        gram_.data() + static_cast<std::size_t>(set[a]) * m;
    double s = 0.0;
    for (std::size_t b = 0; b < set.size(); ++b) s += column[set[b]] * v[b];
    out[a] = s;
  }
}

void GramModel::set_gram(const std::vector<int>& set, double* out) const {
  const std::size_t k = set.size();
  const std::size_t m = size();
  for (std::size_t b = 0; b < k; ++b) {
    const double* column = gram_.data() + set[b] * m;
    for (std::size_t a = 0; a < k; ++a) out[b * k + a] = column[set[a]];
  }
}

// ---- NaiveModel ------------------------------------------------------------

// Centring through raw products cancels c^2 against the centred sum of
// squares (curvature times scale^2): past 2^20 (a centre a thousand
// spreads away) too many digits would go.
bool centres_by_rows(const Standardized& st, int j) {
  // Multiplying the curvature by scale squared undoes the standardisation. With a spread of 1 the
  // limit is 1048576: a centre of 2000 (4000000) goes value by value where the design can do so, a
  // centre of 1000 (1000000) stays with raw products. A zero centre never passes the second test.
  const Design& x = *st.x;
  const double c = st.centre[j];
  const double spread = st.curvature[j] * st.scale[j] * st.scale[j];
  return x.centres_exactly() ||
         (x.can_centre_exactly() && c * c > kRawCentring * spread);
}

// The coefficients start at zero, so the residual is the given response. The choice in exact_ is
// made once here, and all later updates and products follow it.
NaiveModel::NaiveModel(const Standardized* std,
                       const std::vector<double>& y_tilde)
    : GaussianModel(std), r_(y_tilde), y_(y_tilde), exact_(size(), 0) {
  for (std::size_t i = 0; i < r_.size(); ++i) w_sum_r_ += std_->w[i] * r_[i];
  for (int j = 0; j < size(); ++j) exact_[j] = centres_by_rows(*std_, j);
}

double NaiveModel::column_product(int j, const double* v, double shift,
                                  double w_sum_v) const {
  const int col = std_->cols[j];
  if (exact_[j]) {
    const double* w = std_->uniform ? nullptr : std_->w.data();
    return centred_product(
        j, std_->x->centred_dot(col, std_->centre[j], w, v), shift);
  }
  double raw;
  if (std_->uniform) {
    raw = std_->x->dot(col, v) * std_->w[0];
  } else {
    raw = std_->x->dot_weighted(col, std_->w.data(), v);
  }
  // sum_i w_i x_ij (v_i + shift) - c_j sum_i w_i (v_i + shift)
  raw += shift * std_->mean[j];
  // The weights sum to 1, so the shift adds just itself to the weighted sum of v. With mean and
  // centre 2, scale 2, raw product 3, w_sum_v 1 and shift 0.5, raw becomes 4 and the result is (4
  // - 2 * 1.5) / 2 = 0.5, the same as with no shift.
  return (raw - std_->centre[j] * (w_sum_v + shift)) / std_->scale[j];
}

double NaiveModel::centred_product(int j, double raw, double shift) const {
  // The uniform weight goes in before the shift term, which already carries the weights through
  // the mean.
  if (std_->uniform) raw *= std_->w[0];
  // The shift other columns left: sum_i w_i (x_ij - c_j) shift.
  if (shift != 0.0) raw += shift * (std_->mean[j] - std_->centre[j]);
  return raw / std_->scale[j];
}

double NaiveModel::gradient(int j) const {
  return column_product(j, r_.data(), shift_, w_sum_r_);
}

// An exactly centred move leaves the shift alone, so the next column's
// product over the moved residual is the one gradient() would take.
double NaiveModel::move_then_gradient(int j, double delta, int next) {
  // The single pass needs both columns centred value by value; otherwise the two steps run
  // separately.
  if (!exact_[j] || !exact_[next]) {
    move(j, delta);
    return gradient(next);
  }
  beta_[j] += delta;
  const double a = delta / std_->scale[j];
  const double* w = std_->uniform ? nullptr : std_->w.data();
  const double raw = std_->x->centred_axpy_dot(
      std_->cols[j], -a, std_->centre[j], std_->cols[next],
      std_->centre[next], w, r_.data());
  // This pass does not need the sum, but a later raw product does, so it must follow every change
  // to r_.
  w_sum_r_ -= a * (std_->mean[j] - std_->centre[j]);
  return centred_product(next, raw, shift_);
}

void NaiveModel::move(int j, double delta) {
  beta_[j] += delta;
  // r -= delta (x_j - c_j) / s_j
  const double a = delta / std_->scale[j];
  if (exact_[j]) {
    std_->x->centred_axpy(std_->cols[j], -a, std_->centre[j], r_.data());
    w_sum_r_ -= a * (std_->mean[j] - std_->centre[j]);
    return;
  }
  // Only the raw column is subtracted; its centring goes into the shift. With delta 2, scale 4 and
  // centre 3, a is 0.5 and the shift grows by 1.5: a row holding 0 keeps its r_, and a row holding
  // 5 loses 2.5, a true change of -1.
  std_->x->axpy(std_->cols[j], -a, r_.data());
  shift_ += a * std_->centre[j];
  // The sum excludes the shift, so it falls by the raw mean, not by mean minus centre.
  w_sum_r_ -= a * std_->mean[j];
}

void NaiveModel::refresh() {
  r_ = y_;
  shift_ = 0.0;
  for (int j = 0; j < size(); ++j) {
    if (beta_[j] == 0.0) continue;
    const double a = beta_[j] / std_->scale[j];
    if (exact_[j]) {
      std_->x->centred_axpy(std_->cols[j], -a, std_->centre[j], r_.data());
    } else {
      std_->x->axpy(std_->cols[j], -a, r_.data());
      shift_ += a * std_->centre[j];
    }
  }
  // Summed afresh from the rebuilt residual, so its own drift is cleared too.
  w_sum_r_ = 0.0;
  for (std::size_t i = 0; i < r_.size(); ++i) w_sum_r_ += std_->w[i] * r_[i];
}

void NaiveModel::all_gradients(double* g) const {
  for (int k = 0; k < size(); ++k) g[k] = gradient(k);
}

bool NaiveModel::copy_state(std::vector<double>& state) const {
  const std::size_t n = r_.size();
  state.resize(n + 2);
  std::copy(r_.begin(), r_.end(), state.begin());
  state[n] = shift_;
  state[n + 1] = w_sum_r_;
  return true;
}

void NaiveModel::jump_to(const std::vector<int>& cols, const double* values,
                         const std::vector<double>& state) {
  // Only the listed coefficients are set; the others must already be those the state was built
  // with.
  for (std::size_t a = 0; a < cols.size(); ++a) beta_[cols[a]] = values[a];
  const std::size_t n = r_.size();
  std::copy(state.begin(), state.begin() + n, r_.begin());
  shift_ = state[n];
  w_sum_r_ = state[n + 1];
}

double NaiveModel::state_squares(const std::vector<double>& state) const {
  return squares_of(state.data(), state[r_.size()]);
}

bool NaiveModel::residual(double* out) const {
  for (std::size_t i = 0; i < r_.size(); ++i) out[i] = r_[i] + shift_;
  return true;
}

double NaiveModel::residual_squares() const {
  return squares_of(r_.data(), shift_);
}

double NaiveModel::squares_of(const double* r, double shift) const {
  double s = 0.0;
  for (std::size_t i = 0; i < r_.size(); ++i) {
    const double v = r[i] + shift;
    s += std_->w[i] * v * v;
  }
  return s;
}

double NaiveModel::residual_dot_response() const {
  double s = 0.0;
  for (std::size_t i = 0; i < r_.size(); ++i) {
    s += std_->w[i] * (r_[i] + shift_) * y_[i];
  }
  return s;
}

// Builds the combination of columns in u, with its own shift and weighted sum kept as the
// residual's are, then takes each column's product with it. The model's own state is untouched.
// The signs are opposite to move(), because columns are added here.
void NaiveModel::gram_times(const std::vector<int>& set, const double* v,
                            double* out) const {
  std::vector<double> u(r_.size(), 0.0);
  double shift = 0.0, w_sum = 0.0;
  for (std::size_t b = 0; b < set.size(); ++b) {
    const int k = set[b];
    const double a = v[b] / std_->scale[k];
    if (exact_[k]) {
      std_->x->centred_axpy(std_->cols[k], a, std_->centre[k], u.data());
      w_sum += a * (std_->mean[k] - std_->centre[k]);
    } else {
      std_->x->axpy(std_->cols[k], a, u.data());
      shift -= a * std_->centre[k];
      w_sum += a * std_->mean[k];
    }
  }
  for (std::size_t a = 0; a < set.size(); ++a) {
    out[a] = column_product(set[a], u.data(), shift, w_sum);
  }
}

// sum_i w_i (x_ij - c_j)(x_ik - c_k) / (s_j s_k), from the raw weighted
// cross product and the means.
void NaiveModel::set_gram(const std::vector<int>& set, double* out) const {
  const std::size_t k = set.size();
  // The temporary block lives until the end of the full call, so its pointers stay valid
  // throughout gram().
  if (std_->x->has_gram()) {
    // Dense columns: one blocked product, centred value by value.
    std_->x->gram(SelectedColumns(*std_, set).block(), std_->w.data(), out,
                  StopCheck());
    return;
  }
  const double* w = std_->w.data();
  for (std::size_t b = 0; b < k; ++b) {
    const int l = set[b];
    // The matrix is symmetric, so only a <= b is computed and each value is written to both
    // places.
    for (std::size_t a = 0; a <= b; ++a) {
      const int j = set[a];
      double centred;
      if (exact_[j] || exact_[l]) {
        centred = std_->x->centred_cross(std_->cols[j], std_->cols[l],
                                         std_->centre[j], std_->centre[l], w);
      } else {
        const double cross =
            a == b ? std_->x->weighted_squares(std_->cols[j], w)
                   : std_->x->weighted_cross(std_->cols[j], std_->cols[l], w);
        // Expands the centred product, using weights that sum to 1. With a cross product of 10 and
        // means equal to centres 2 and 3, it gives 10 - 6 - 6 + 6 = 4.
        centred = cross - std_->centre[j] * std_->mean[l] -
                  std_->centre[l] * std_->mean[j] +
                  std_->centre[j] * std_->centre[l];
      }
      const double value = centred / (std_->scale[j] * std_->scale[l]);
      out[b * k + a] = value;
      out[a * k + b] = value;
    }
  }
}

}  // namespace path
}  // namespace kovra
