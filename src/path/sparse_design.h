// sparse_design.h: a compressed-sparse-column matrix (Matrix's dgCMatrix),
// read where its owner keeps it. Products cost the non-zeros of a column;
// centring never fills the matrix in (gaussian_model.h keeps it as one
// number per residual). That implicit centring subtracts raw products, which
// loses the digits of a column whose mean dwarfs its spread; for such a
// column the model asks for the products centred value by value, over every
// row. They cost little: a column whose mean is M spreads by at least
// |M| sqrt(z), z the weight of its zeros, so a mean that dwarfs the spread
// leaves almost no zeros to skip.
#ifndef KOVRA_PATH_SPARSE_DESIGN_H
#define KOVRA_PATH_SPARSE_DESIGN_H

#include "design.h"

namespace kovra {
namespace path {

class SparseDesign : public Design {
 public:
  // Column j holds values x[k] in rows i[k] for k in [p[j], p[j+1]).
  SparseDesign(const int* i, const int* p, const double* x, int nrow,
               int ncol)
      : i_(i), p_(p), x_(x), n_(nrow), ncol_(ncol) {}
  int n() const override { return n_; }
  int p() const override { return ncol_; }
  double dot(int j, const double* v) const override;
  double dot_weighted(int j, const double* w,
                      const double* v) const override;
  void axpy(int j, double a, double* v) const override;
  bool can_centre_exactly() const override { return true; }
  double centred_dot(int j, double c, const double* w,
                     const double* v) const override;
  void centred_axpy(int j, double a, double c, double* v) const override;
  double centred_cross(int j, int k, double cj, double ck,
                       const double* w) const override;
  void moments(const double* w, double* mean, double* var) const override;
  double weighted_squares(int j, const double* w) const override;
  double centred_squares(int j, double c, const double* w) const override;
  void weighted_spread(int j, double near, const double* w, double* mean,
                       double* spread) const override;
  double weighted_cross(int j, int k, const double* w) const override;
  void constant_columns(const double* w, char* out) const override;
  double entries() const override { return p_[ncol_]; }

 private:
  // The weight of the rows column j does not store (its zeros), summed row
  // by row.
  double zeros_weight(int j, const double* w) const;

  const int* i_;
  const int* p_;
  const double* x_;
  int n_;
  int ncol_;
};

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_SPARSE_DESIGN_H
