// fuzz_kernels.cpp: the seven dense vector kernels on random sizes (zero and
// negative included) and random values (NaN, +-Inf, +-0, subnormals, any
// bit pattern). Every array is exactly as long as the kernel may touch, so
// AddressSanitizer catches a read or write past it. Checked:
//  - a size <= 0 writes nothing (or the empty sum +0.0 where documented);
//  - sums agree with a long-double evaluation within the rounding bound of
//    a sum of that many terms, when nothing overflows;
//  - soft-thresholding with t >= 0 never grows a value, never returns -0.0,
//    keeps the sign of its input, sends NaN to +0.0, and gives the same
//    result in place as into a separate array.
#include <cmath>
#include <cstdint>
#include <limits>

#include "fuzz_input.h"
#include "kovra_core.h"

namespace {

using fuzz::Array;
using fuzz::require;
using fuzz::same_bits;

const double kEps = std::numeric_limits<double>::epsilon();

void fill(fuzz::Input& in, Array& a) {
  for (std::size_t i = 0; i < a.n; ++i) a[i] = in.value();
}

void fill_sentinel(Array& a) {
  for (std::size_t i = 0; i < a.n; ++i) a[i] = fuzz::sentinel();
}

bool untouched(Array& a) {
  for (std::size_t i = 0; i < a.n; ++i) {
    if (!same_bits(a[i], fuzz::sentinel())) return false;
  }
  return true;
}

// A plain sum of products against its long-double value: the double result
// is within count * eps * sum |terms| when every term and partial sum is
// finite (a bound on recursive summation).
void check_sum(double got, const long double* terms, int count) {
  long double exact = 0.0L, magnitude = 0.0L;
  for (int k = 0; k < count; ++k) {
    exact += terms[k];
    magnitude += std::fabs(terms[k]);
  }
  if (!std::isfinite(static_cast<double>(magnitude)) ||
      magnitude > std::numeric_limits<double>::max() / 4) {
    return;  // overflow: the double sum may legitimately be infinite
  }
  const long double bound =
      (count + 1) * kEps * magnitude +
      count * std::numeric_limits<double>::denorm_min();
  require(std::fabs(got - exact) <= bound, "sum outside its rounding bound",
          got, static_cast<double>(exact));
}

void fuzz_gemv(fuzz::Input& in, bool transposed) {
  const int m = in.size();
  const int n = in.size();
  Array A(static_cast<long>(m > 0 ? m : 0) * (n > 0 ? n : 0));
  Array x(transposed ? m : n);
  Array y(transposed ? n : m);
  fill(in, A);
  fill(in, x);
  fill_sentinel(y);
  if (transposed) {
    kovra_gemv_t(A.data(), m, n, x.data(), y.data());
  } else {
    kovra_gemv(A.data(), m, n, x.data(), y.data());
  }
  const int outputs = transposed ? n : m;
  const int inner = transposed ? m : n;
  if (outputs <= 0) return;  // y has no room: ASan checks nothing was written
  std::vector<long double> terms(inner > 0 ? inner : 0);
  for (int o = 0; o < outputs; ++o) {
    if (inner <= 0) {
      require(y[o] == 0.0 && !std::signbit(y[o]), "empty sum is not +0.0",
              y[o]);
      continue;
    }
    bool finite = true;
    for (int k = 0; k < inner; ++k) {
      const std::size_t at = transposed
                                 ? k + static_cast<std::size_t>(o) * m
                                 : o + static_cast<std::size_t>(k) * m;
      terms[k] = static_cast<long double>(A[at]) * x[k];
      finite = finite && std::isfinite(A[at]) && std::isfinite(x[k]);
    }
    if (finite) check_sum(y[o], terms.data(), inner);
  }
}

void fuzz_axpy_scal(fuzz::Input& in, bool axpy) {
  const int n = in.size();
  const double alpha = in.value();
  Array x(n), y(n);
  fill(in, x);
  fill(in, y);
  Array before(n);
  for (std::size_t i = 0; i < y.n; ++i) before[i] = axpy ? y[i] : x[i];
  if (axpy) {
    kovra_axpy(n, alpha, x.data(), y.data());
  } else {
    kovra_scal(n, alpha, x.data());
  }
  // Each entry is one multiplication (and one addition), rounded once each:
  // exactly what IEEE arithmetic gives for x * alpha (+ y).
  for (std::size_t i = 0; i < y.n; ++i) {
    const double want = axpy ? x[i] * alpha + before[i] : before[i] * alpha;
    const double got = axpy ? y[i] : x[i];
    require(same_bits(got, want) || (std::isnan(got) && std::isnan(want)),
            "axpy/scal entry differs from x * alpha (+ y)", got, want);
  }
}

void fuzz_dot_nrm2(fuzz::Input& in, bool dot) {
  const int n = in.size();
  Array x(n), y(n);
  fill(in, x);
  fill(in, y);
  const double got = dot ? kovra_dot(n, x.data(), y.data())
                         : kovra_nrm2(n, x.data());
  if (n <= 0) {
    require(got == 0.0 && !std::signbit(got), "empty dot/nrm2 is not +0.0",
            got);
    return;
  }
  bool finite = true;
  std::vector<long double> terms(n);
  for (int i = 0; i < n; ++i) {
    const double b = dot ? y[i] : x[i];
    terms[i] = static_cast<long double>(x[i]) * b;
    finite = finite && std::isfinite(x[i]) && std::isfinite(b);
  }
  if (!dot) {
    require(std::isnan(got) || got >= 0.0, "negative norm", got);
    bool representable = finite;
    for (int i = 0; i < n && representable; ++i) {
      const double a = std::fabs(x[i]);
      representable = a == 0.0 || (a > 1e-150 && a < 1e150);
    }
    if (!representable) return;  // squares may overflow or underflow
    long double squares = 0.0L;
    for (int i = 0; i < n; ++i) squares += terms[i];
    const long double exact = std::sqrt(squares);
    require(std::fabs(got - exact) <= (n + 2) * kEps * exact,
            "norm outside its rounding bound", got,
            static_cast<double>(exact));
    return;
  }
  if (finite) check_sum(got, terms.data(), n);
}

void fuzz_soft_threshold(fuzz::Input& in) {
  const int n = in.size();
  const double t = in.value();
  Array x(n), out(n), in_place(n);
  fill(in, x);
  fill_sentinel(out);
  for (std::size_t i = 0; i < x.n; ++i) in_place[i] = x[i];
  kovra_soft_threshold(x.data(), t, out.data(), n);
  kovra_soft_threshold(in_place.data(), t, in_place.data(), n);
  if (n <= 0) {
    require(untouched(out), "soft-threshold wrote with n <= 0");
    return;
  }
  for (int i = 0; i < n; ++i) {
    const double v = x[i], r = out[i];
    require(same_bits(r, in_place[i]), "in-place result differs", r,
            in_place[i]);
    require(!std::isnan(r), "soft-threshold returned NaN", v, t);
    if (std::isnan(v) || std::isnan(t)) {
      require(r == 0.0 && !std::signbit(r), "NaN input or threshold not +0.0",
              v, r);
      continue;
    }
    if (t >= 0.0) {
      require(std::fabs(r) <= std::fabs(v), "soft-threshold grew a value", v,
              r);
      require(!(r == 0.0 && std::signbit(r)), "soft-threshold returned -0.0",
              v, t);
      require(r == 0.0 || std::signbit(r) == std::signbit(v),
              "soft-threshold changed the sign", v, r);
    } else {
      // A negative threshold moves every value away from zero, in the
      // direction of its sign bit (+0.0 up, -0.0 down).
      require(std::signbit(r) == std::signbit(v),
              "negative threshold lost the sign", v, r);
      require(std::fabs(r) >= std::fabs(v), "negative threshold shrank",
              v, r);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  fuzz::Input in(data, size);
  switch (in.byte() % 8) {
    case 0: fuzz_gemv(in, false); break;
    case 1: fuzz_gemv(in, true); break;
    case 2: fuzz_axpy_scal(in, true); break;
    case 3: fuzz_axpy_scal(in, false); break;
    case 4: fuzz_dot_nrm2(in, true); break;
    case 5: fuzz_dot_nrm2(in, false); break;
    case 6: fuzz_soft_threshold(in); break;
    default:
      require(kovra_cuda_available() == 0, "a GPU reported");
      kovra_pool_shutdown();
      break;
  }
  return 0;
}
