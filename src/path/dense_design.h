// dense_design.h: a column-major n x p matrix, read where its owner keeps it.
//
// Column j starts ld values after column j - 1: ld is n for an R matrix,
// and the rows of the whole store for a window of a larger one (a
// sub-matrix of a memory-mapped file), which is read in place too.
#ifndef KOVRA_PATH_DENSE_DESIGN_H
#define KOVRA_PATH_DENSE_DESIGN_H

#include <cstddef>

#include "design.h"

namespace kovra {
namespace path {

class DenseDesign : public Design {
 public:
  DenseDesign(const double* x, int n, int p) : DenseDesign(x, n, p, n) {}
  // mapped: x is mapped into memory (a file-backed or shared-memory
  // big.matrix); its passes across columns request their rows ahead
  // (mapped_reads.h).
  DenseDesign(const double* x, int n, int p, std::ptrdiff_t ld,
              bool mapped = false)
      : x_(x), n_(n), p_(p), ld_(ld), mapped_(mapped) {}
  int n() const override { return n_; }
  int p() const override { return p_; }
  double dot(int j, const double* v) const override;
  double dot_weighted(int j, const double* w,
                      const double* v) const override;
  void axpy(int j, double a, double* v) const override;
  bool centres_exactly() const override { return true; }
  double centred_dot(int j, double c, const double* w,
                     const double* v) const override;
  void centred_axpy(int j, double a, double c, double* v) const override;
  double centred_axpy_dot(int jm, double a, double cm, int jd, double cd,
                          const double* w, double* v) const override;
  double centred_cross(int j, int k, double cj, double ck,
                       const double* w) const override;
  void moments(const double* w, double* mean, double* var) const override;
  double weighted_squares(int j, const double* w) const override;
  double centred_squares(int j, double c, const double* w) const override;
  void weighted_spread(int j, double near, const double* w, double* mean,
                       double* spread) const override;
  double weighted_cross(int j, int k, const double* w) const override;
  void constant_columns(const double* w, char* out) const override;
  bool has_gram() const override { return true; }
  void gram(const ColumnBlock& block, const double* w, double* out,
            const StopCheck& stop) const override;
  void cross(const ColumnBlock& a, const ColumnBlock& b, const double* w,
             double* out, int ldo) const override;
  double entries() const override {
    return static_cast<double>(n_) * static_cast<double>(p_);
  }

 protected:
  const double* column(int j) const {
    return x_ + static_cast<std::ptrdiff_t>(j) * ld_;
  }
  // moments() of column j alone.
  void column_moments(int j, const double* w, double* mean,
                      double* var) const;
  // Rows [start, start + rows) of the block's standardised columns, each
  // value times root_w, into out (rows x block.count, column-major).
  void fill_rows(const ColumnBlock& block, int start, int rows,
                 const double* root_w, double* out) const;
  const double* data() const { return x_; }
  std::ptrdiff_t ld() const { return ld_; }
  bool mapped() const { return mapped_; }

 private:
  const double* x_;
  int n_;
  int p_;
  std::ptrdiff_t ld_;
  bool mapped_;
};

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_DENSE_DESIGN_H
