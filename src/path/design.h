// design.h: the one door through which the engine reads the design matrix.
//
// The engine standardises implicitly: it never forms (x_j - c_j) / s_j but
// combines raw column products with the centres c_j and scales s_j. So a
// storage needs only raw products; a dense matrix and a sparse one are two
// implementations of this interface, and a new storage is one new file.
#ifndef KOVRA_PATH_DESIGN_H
#define KOVRA_PATH_DESIGN_H

#include <cstddef>

#include "stop_check.h"

namespace kovra {
namespace path {

// Some standardised columns: design columns cols[0..count-1] with their
// centres and scales.
struct ColumnBlock {
  const int* cols;
  const double* centre;
  const double* scale;
  int count;
};

class Design {
 public:
  virtual ~Design() = default;
  virtual int n() const = 0;
  virtual int p() const = 0;
  // x_j' v for an n-vector v.
  virtual double dot(int j, const double* v) const = 0;
  // sum_i x_ij w_i v_i.
  virtual double dot_weighted(int j, const double* w,
                              const double* v) const = 0;
  // v += a x_j.
  virtual void axpy(int j, double a, double* v) const = 0;
  // Whether centred_dot() and centred_axpy() are available: they subtract
  // the centre value by value, so no digit is lost when a column's mean
  // dwarfs its spread (dense storage, where it costs nothing extra).
  virtual bool centres_exactly() const { return false; }
  // sum_i (x_ij - c) w_i v_i (w may be null for all ones).
  virtual double centred_dot(int /*j*/, double /*c*/, const double* /*w*/,
                             const double* /*v*/) const {
    return 0.0;
  }
  // v += a (x_j - c).
  virtual void centred_axpy(int /*j*/, double /*a*/, double /*c*/,
                            double* /*v*/) const {}
  // centred_axpy(jm, a, cm, v), then centred_dot(jd, cd, w, v): a storage
  // that can do both in one pass over v says so by overriding.
  virtual double centred_axpy_dot(int jm, double a, double cm, int jd,
                                  double cd, const double* w,
                                  double* v) const {
    centred_axpy(jm, a, cm, v);
    return centred_dot(jd, cd, w, v);
  }
  // Whether centred_dot(), centred_axpy() and centred_cross() are available
  // even where centres_exactly() is false, at the cost of every row (sparse
  // storage). A model asks them only for the columns whose means dwarf their
  // spreads: such a column has almost no zeros, so its every row costs
  // about what its entries do.
  virtual bool can_centre_exactly() const { return centres_exactly(); }
  // sum_i w_i (x_ij - c_j)(x_ik - c_k), centred value by value.
  virtual double centred_cross(int /*j*/, int /*k*/, double /*cj*/,
                               double /*ck*/, const double* /*w*/) const {
    return 0.0;
  }
  // Weighted mean and variance of every column, sum_i w_i x_ij and
  // sum_i w_i (x_ij - mean_j)^2, for weights w summing to 1 (two passes, so
  // that a large mean does not swamp a small spread).
  virtual void moments(const double* w, double* mean, double* var) const = 0;
  // x_j' (w o x_j), the weighted sum of squares of column j.
  virtual double weighted_squares(int j, const double* w) const = 0;
  // sum_i w_i (x_ij - c)^2 for weights w summing to 1.
  virtual double centred_squares(int j, double c, const double* w) const {
    const double mean = dot(j, w);
    return weighted_squares(j, w) - 2.0 * c * mean + c * c;
  }
  // The weighted mean m = sum_i w_i x_ij and spread sum_i w_i (x_ij - m)^2
  // for weights w summing to 1, with `near` a value close to m (the
  // column's centre), which lets a storage make both in one pass.
  virtual void weighted_spread(int j, double near, const double* w,
                               double* mean, double* spread) const {
    (void)near;
    *mean = dot(j, w);
    *spread = centred_squares(j, *mean, w);
  }
  // x_j' (w o x_k).
  virtual double weighted_cross(int j, int k, const double* w) const = 0;
  // Which columns hold one value on every row of positive weight (1) and
  // which do not (0), into out (p values). Rows of zero weight do not count:
  // a column that varies only there carries nothing for the fit, and its
  // weighted spread is rounding alone.
  virtual void constant_columns(const double* w, char* out) const = 0;
  // Whether gram() is available (dense storage).
  virtual bool has_gram() const { return false; }
  // The Gram matrix of the block's standardised columns:
  //   sum_i w_i (x_ij - c_j)(x_ik - c_k) / (s_j s_k)
  // into out (column-major, count x count, both triangles). On a large
  // design this is seconds of work, so `stop` is asked between blocks of
  // rows; when it answers true, out is left unfinished and the caller,
  // asking it again, knows.
  virtual void gram(const ColumnBlock& /*block*/, const double* /*w*/,
                    double* /*out*/, const StopCheck& /*stop*/) const {}
  // Cross products of standardised columns between two lists,
  //   sum_i w_i (x_ia - c_a)(x_ib - c_b) / (s_a s_b),
  // into out (column-major, a.count x b.count, leading dimension ldo).
  // Available where gram() is.
  virtual void cross(const ColumnBlock& /*a*/, const ColumnBlock& /*b*/,
                     const double* /*w*/, double* /*out*/, int /*ldo*/) const {}
  // Nonzero entries of the storage (n * p for dense).
  virtual double entries() const = 0;
};

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_DESIGN_H
