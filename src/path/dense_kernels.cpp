// dense_kernels.cpp: see dense_kernels.h.
#include "dense_kernels.h"

// The copies are chosen through an indirect function, which glibc's loader
// resolves (GCC defines __gnu_linux__ for glibc targets only, not musl).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && \
    defined(__gnu_linux__)
#define KOVRA_WIDE_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define KOVRA_WIDE_KERNEL
#endif

namespace kovra {
namespace path {

KOVRA_WIDE_KERNEL
double dense_dot(const double* x, const double* v, int n) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += x[i] * v[i];
    s1 += x[i + 1] * v[i + 1];
    s2 += x[i + 2] * v[i + 2];
    s3 += x[i + 3] * v[i + 3];
  }
  for (; i < n; ++i) s0 += x[i] * v[i];
  return (s0 + s1) + (s2 + s3);
}

KOVRA_WIDE_KERNEL
double dense_dot_weighted(const double* x, const double* w, const double* v,
                          int n) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += x[i] * w[i] * v[i];
    s1 += x[i + 1] * w[i + 1] * v[i + 1];
    s2 += x[i + 2] * w[i + 2] * v[i + 2];
    s3 += x[i + 3] * w[i + 3] * v[i + 3];
  }
  for (; i < n; ++i) s0 += x[i] * w[i] * v[i];
  return (s0 + s1) + (s2 + s3);
}

KOVRA_WIDE_KERNEL
double dense_centred_dot(const double* x, double c, const double* v, int n) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += (x[i] - c) * v[i];
    s1 += (x[i + 1] - c) * v[i + 1];
    s2 += (x[i + 2] - c) * v[i + 2];
    s3 += (x[i + 3] - c) * v[i + 3];
  }
  for (; i < n; ++i) s0 += (x[i] - c) * v[i];
  return (s0 + s1) + (s2 + s3);
}

KOVRA_WIDE_KERNEL
double dense_centred_dot_weighted(const double* x, double c, const double* w,
                                  const double* v, int n) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += (x[i] - c) * w[i] * v[i];
    s1 += (x[i + 1] - c) * w[i + 1] * v[i + 1];
    s2 += (x[i + 2] - c) * w[i + 2] * v[i + 2];
    s3 += (x[i + 3] - c) * w[i + 3] * v[i + 3];
  }
  for (; i < n; ++i) s0 += (x[i] - c) * w[i] * v[i];
  return (s0 + s1) + (s2 + s3);
}

// The loop's two sums are written on vectors of four lanes where the
// compiler has them: written out as eight scalar chains, GCC left the loop
// unvectorised (it was a tenth of a dense logistic path). Lane k holds the
// partial sums over the rows i = k mod 4, as the scalar form's k-th chains
// do, so both give the same bits.
#if defined(__GNUC__)
typedef double Lanes __attribute__((vector_size(4 * sizeof(double))));

KOVRA_WIDE_KERNEL
void dense_centred_moments(const double* x, double c, const double* w, int n,
                           double* d, double* s2) {
  Lanes a = {0.0, 0.0, 0.0, 0.0};
  Lanes q = a;
  const Lanes centre = {c, c, c, c};
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    Lanes xs, ws;
    __builtin_memcpy(&xs, x + i, sizeof xs);
    __builtin_memcpy(&ws, w + i, sizeof ws);
    const Lanes e = xs - centre;
    const Lanes t = ws * e;
    a += t;
    q += t * e;
  }
  double a0 = a[0], q0 = q[0];
  for (; i < n; ++i) {
    const double e = x[i] - c;
    a0 += w[i] * e;
    q0 += w[i] * e * e;
  }
  *d = (a0 + a[1]) + (a[2] + a[3]);
  *s2 = (q0 + q[1]) + (q[2] + q[3]);
}
#else
void dense_centred_moments(const double* x, double c, const double* w, int n,
                           double* d, double* s2) {
  double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
  double q0 = 0.0, q1 = 0.0, q2 = 0.0, q3 = 0.0;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const double e0 = x[i] - c, e1 = x[i + 1] - c;
    const double e2 = x[i + 2] - c, e3 = x[i + 3] - c;
    a0 += w[i] * e0;
    a1 += w[i + 1] * e1;
    a2 += w[i + 2] * e2;
    a3 += w[i + 3] * e3;
    q0 += w[i] * e0 * e0;
    q1 += w[i + 1] * e1 * e1;
    q2 += w[i + 2] * e2 * e2;
    q3 += w[i + 3] * e3 * e3;
  }
  for (; i < n; ++i) {
    const double e = x[i] - c;
    a0 += w[i] * e;
    q0 += w[i] * e * e;
  }
  *d = (a0 + a1) + (a2 + a3);
  *s2 = (q0 + q1) + (q2 + q3);
}
#endif

// The updates read a column of the design into another array: the two
// never overlap, and saying so (with four rows a step) is what lets the
// compiler use the wide registers; as a plain loop they stayed one row at
// a time, a third of a dense logistic path.
KOVRA_WIDE_KERNEL
void dense_axpy(const double* __restrict__ x, double a, double* __restrict__ v,
                int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    v[i] += a * x[i];
    v[i + 1] += a * x[i + 1];
    v[i + 2] += a * x[i + 2];
    v[i + 3] += a * x[i + 3];
  }
  for (; i < n; ++i) v[i] += a * x[i];
}

KOVRA_WIDE_KERNEL
void dense_centred_axpy(const double* __restrict__ x, double a, double c,
                        double* __restrict__ v, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    v[i] += a * (x[i] - c);
    v[i + 1] += a * (x[i + 1] - c);
    v[i + 2] += a * (x[i + 2] - c);
    v[i + 3] += a * (x[i + 3] - c);
  }
  for (; i < n; ++i) v[i] += a * (x[i] - c);
}

// Coordinate descent moves one column and at once asks the product of the
// next with the moved residual: apart, the two loops read and write v
// twice, and the move's pass ran while the next column still had to come
// from memory. Fused, the move rides on the product's stream (a seventh
// off a dense logistic sweep). Each lane sums the rows i = k mod 4, as the
// separate product's k-th chain does, so both give the same bits.
#if defined(__GNUC__)
KOVRA_WIDE_KERNEL
double dense_centred_axpy_dot(const double* __restrict__ xm, double a,
                              double cm, const double* __restrict__ xd,
                              double cd, const double* __restrict__ w,
                              double* __restrict__ v, int n) {
  const Lanes step = {a, a, a, a};
  const Lanes moved_centre = {cm, cm, cm, cm};
  const Lanes centre = {cd, cd, cd, cd};
  Lanes s = {0.0, 0.0, 0.0, 0.0};
  int i = 0;
  if (w == nullptr) {
    for (; i + 4 <= n; i += 4) {
      Lanes xs, ds, vs;
      __builtin_memcpy(&xs, xm + i, sizeof xs);
      __builtin_memcpy(&ds, xd + i, sizeof ds);
      __builtin_memcpy(&vs, v + i, sizeof vs);
      vs += step * (xs - moved_centre);
      __builtin_memcpy(v + i, &vs, sizeof vs);
      s += (ds - centre) * vs;
    }
  } else {
    for (; i + 4 <= n; i += 4) {
      Lanes xs, ds, ws, vs;
      __builtin_memcpy(&xs, xm + i, sizeof xs);
      __builtin_memcpy(&ds, xd + i, sizeof ds);
      __builtin_memcpy(&ws, w + i, sizeof ws);
      __builtin_memcpy(&vs, v + i, sizeof vs);
      vs += step * (xs - moved_centre);
      __builtin_memcpy(v + i, &vs, sizeof vs);
      s += (ds - centre) * ws * vs;
    }
  }
  double s0 = s[0];
  for (; i < n; ++i) {
    v[i] += a * (xm[i] - cm);
    s0 += w == nullptr ? (xd[i] - cd) * v[i] : (xd[i] - cd) * w[i] * v[i];
  }
  return (s0 + s[1]) + (s[2] + s[3]);
}
#else
double dense_centred_axpy_dot(const double* xm, double a, double cm,
                              const double* xd, double cd, const double* w,
                              double* v, int n) {
  dense_centred_axpy(xm, a, cm, v, n);
  return w == nullptr ? dense_centred_dot(xd, cd, v, n)
                      : dense_centred_dot_weighted(xd, cd, w, v, n);
}
#endif

}  // namespace path
}  // namespace kovra
