// dense_kernels.h: the loops over one dense column that coordinate descent
// and the gradients spend their time in: products with a vector (four
// partial sums, independent chains the processor can overlap) and
// updates of one.
//
// Each is built twice on x86-64 GNU/Linux with GCC, once for AVX2 and once for
// any x86-64, the copy chosen when the library loads (function
// multiversioning). The wider registers hold the same four partial sums
// and no multiply-add is fused, so both copies give the same bits.
#ifndef KOVRA_PATH_DENSE_KERNELS_H
#define KOVRA_PATH_DENSE_KERNELS_H

namespace kovra {
namespace path {

// sum_i x_i v_i.
double dense_dot(const double* x, const double* v, int n);
// sum_i x_i w_i v_i.
double dense_dot_weighted(const double* x, const double* w, const double* v,
                          int n);
// sum_i (x_i - c) v_i.
double dense_centred_dot(const double* x, double c, const double* v, int n);
// sum_i (x_i - c) w_i v_i.
double dense_centred_dot_weighted(const double* x, double c, const double* w,
                                  const double* v, int n);
// d = sum_i w_i (x_i - c) and s2 = sum_i w_i (x_i - c)^2, in one pass.
void dense_centred_moments(const double* x, double c, const double* w, int n,
                           double* d, double* s2);
// v += a x; x and v must not overlap.
void dense_axpy(const double* x, double a, double* v, int n);
// v += a (x - c); x and v must not overlap.
void dense_centred_axpy(const double* x, double a, double c, double* v,
                        int n);
// v += a (xm - cm), then sum_i (xd - cd)_i w_i v_i over the updated v (w
// may be null for all ones): a coordinate's move and the next one's
// product in one pass over v, the same bits as dense_centred_axpy() and
// dense_centred_dot[_weighted]() one after the other. Neither column may
// overlap v.
double dense_centred_axpy_dot(const double* xm, double a, double cm,
                              const double* xd, double cd, const double* w,
                              double* v, int n);

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_DENSE_KERNELS_H
