# make-seeds.R: writes the hand-made seeds of the fuzz corpora, one file per
# seed, named after what it holds. Run from the package root:
#   Rscript tests/fuzz/make-seeds.R
# The byte encoding is the one described in fuzz_input.h. The corpora also
# hold inputs the fuzzers found themselves (files named by their hash).

size <- function(k) k + 2                    # -2 ... 8
grid <- function(v) 104 + 4 * v              # quarter-step values
special <- c(zero = 0, minus_zero = 1, nan = 2, inf = 3, minus_inf = 4,
             subnormal = 5, minus_subnormal = 6, huge = 7)
tol <- c(`1e-7` = 0, `1e-3` = 1, zero = 2, negative = 3, nan = 4, inf = 5)
max_iter <- function(k) k + 2

write_seed <- function(target, name, ...) {
  bytes <- as.integer(c(...))
  stopifnot(all(bytes >= 0 & bytes <= 255))
  path <- file.path("tests/fuzz/corpus", target, paste0("seed-", name))
  writeBin(as.raw(bytes), path)
}

# Kernels: the first byte picks the kernel (0 gemv, 1 gemv_t, 2 axpy,
# 3 scal, 4 dot, 5 nrm2, 6 soft-threshold, 7 capabilities).
write_seed("fuzz_kernels", "gemv-empty-sum", 0, size(2), size(0))
write_seed("fuzz_kernels", "gemv-3x2", 0, size(3), size(2),
           grid(c(1, 2, 3, -1, 0.5, 0)), grid(c(2, -1)))
write_seed("fuzz_kernels", "gemv_t-empty-sum", 1, size(0), size(3))
write_seed("fuzz_kernels", "gemv_t-specials", 1, size(2), size(2),
           special[c("nan", "inf", "minus_zero", "subnormal")], grid(c(1, -1)))
write_seed("fuzz_kernels", "axpy", 2, size(3), grid(2), grid(c(1, -2, 0.25)),
           grid(c(0, 1, -1)))
write_seed("fuzz_kernels", "scal-negative-size", 3, size(-1), grid(2))
write_seed("fuzz_kernels", "dot-empty", 4, size(0))
write_seed("fuzz_kernels", "dot", 4, size(3), grid(c(1, 2, 3)), grid(c(4, 5, 6)))
write_seed("fuzz_kernels", "nrm2-3-4", 5, size(2), grid(c(3, 4)), grid(c(0, 0)))
write_seed("fuzz_kernels", "nrm2-huge", 5, size(1), special["huge"], 0)
write_seed("fuzz_kernels", "soft-threshold-t1", 6, size(8), grid(1),
           grid(c(3, -3, 1, -1, 0.5)), special[c("minus_zero", "nan", "inf")])
write_seed("fuzz_kernels", "soft-threshold-t-minus1", 6, size(2), grid(-1),
           special[c("zero", "minus_zero")])
write_seed("fuzz_kernels", "soft-threshold-t-inf", 6, size(3), special["inf"],
           grid(c(5, -5)), special["minus_inf"])
write_seed("fuzz_kernels", "capabilities", 7)

# One-shot solver: n, p, null flags, lambda, tol, max_iter, X (by column), y.
write_seed("fuzz_lasso", "diag-3-1", size(2), size(2), 0, grid(0.5),
           tol["1e-7"], max_iter(40), grid(c(3, 0, 0, 1)), grid(c(3, 1)))
write_seed("fuzz_lasso", "least-squares-one-step", size(2), size(1), 0,
           grid(0), tol["1e-7"], max_iter(1), grid(c(1, 2)), grid(c(1, 1)))
write_seed("fuzz_lasso", "zero-design", size(3), size(2), 0, grid(1),
           tol["1e-7"], max_iter(10), grid(rep(0, 6)), grid(c(1, -2, 3)))
write_seed("fuzz_lasso", "lambda-nan", size(2), size(2), 0, special["nan"],
           tol["1e-7"], max_iter(10), grid(c(1, 2, 3, 4)), grid(c(1, 1)))
write_seed("fuzz_lasso", "lambda-inf", size(2), size(1), 0, special["inf"],
           tol["1e-3"], max_iter(5), grid(c(1, 2)), grid(c(1, 1)))
write_seed("fuzz_lasso", "nan-in-x", size(3), size(2), 0, grid(0.1),
           tol["1e-7"], max_iter(20), grid(c(1, 2)), special["nan"],
           grid(c(1, 0, 2)), grid(c(1, 2, 3)))
write_seed("fuzz_lasso", "no-rows", size(0), size(2), 0, grid(1), tol["1e-7"],
           max_iter(10))
write_seed("fuzz_lasso", "negative-columns", size(2), size(-2), 0, grid(1),
           tol["1e-7"], max_iter(10), grid(c(1, 2)))
write_seed("fuzz_lasso", "null-x", size(2), size(1), 0xe1, grid(1),
           tol["1e-7"], max_iter(10), grid(c(1, 2)), grid(c(1, 1)))
write_seed("fuzz_lasso", "tol-nan", size(2), size(1), 0, grid(1), tol["nan"],
           max_iter(10), grid(c(1, 2)), grid(c(1, 1)))
write_seed("fuzz_lasso", "max-iter-zero", size(2), size(1), 0, grid(1),
           tol["1e-7"], max_iter(0), grid(c(1, 2)), grid(c(1, 1)))
write_seed("fuzz_lasso", "negative-lambda", size(2), size(1), 0, grid(-1),
           tol["1e-7"], max_iter(10), grid(c(1, 2)), grid(c(1, 1)))

# Sessions: a sequence of (code, arguments); code = 16 * slot + operation,
# operations 0 create, 1 load (n, p, nulls, X, y), 2 fit (lambda, flags with
# bit 0 = warm start, max_iter, tol), 3 destroy, 4 null-session calls.
load <- function(slot, n, p, X, y, nulls = 0) {
  c(16 * slot + 1, size(n), size(p), nulls, grid(X), grid(y))
}
fit <- function(slot, lambda, warm = FALSE, iters = 40, tolerance = 0) {
  c(16 * slot + 2, grid(lambda), if (warm) 1 else 0, max_iter(iters), tolerance)
}
write_seed("fuzz_session", "load-fit-warm-refused-load",
           0, load(0, 2, 2, c(3, 0, 0, 1), c(3, 1)), fit(0, 0.5),
           fit(0, 0.5, warm = TRUE), c(1, size(0), size(2), 0),
           fit(0, 0.25, warm = TRUE), fit(0, 0.5, warm = TRUE, iters = 1), 3)
write_seed("fuzz_session", "reload-other-width",
           0, load(0, 3, 3, c(1, 2, 0, 0, 1, 2, 2, 0, 1), c(1, 2, 3)),
           fit(0, 0.1), load(0, 3, 1, c(1, 2, 3), c(1, 0, 1)),
           fit(0, 0.1, warm = TRUE), 3)
write_seed("fuzz_session", "two-sessions-and-null-calls",
           0, 16, load(1, 2, 1, c(1, 2), c(1, 1)), fit(0, 0.1), fit(1, 0),
           4, load(0, 1, 1, 2, 3), fit(0, 1, warm = TRUE), 19, fit(1, 0))
write_seed("fuzz_session", "fit-before-load", 0, fit(0, 0.1), 3)
write_seed("fuzz_session", "dropped-without-destroy",
           0, 16, 32, load(2, 2, 2, c(1, 0, 0, 1), c(1, 1)), fit(2, 0.2))

# Path engine: n, p, flags (1 intercept, 2 standardize, 4 sparse, 8 weights,
# 16 offset, 32 penalty factors, 64 limits, 128 FISTA), more flags (1-3 the
# Gram choice, 4 given penalties, 8 alpha < 1, 16 binomial, 32 stop check,
# 64 dfmax and pmax), then the alpha, nlambda, ratio, thresh, passes, dfmax,
# pmax and stop bytes, X (by column), y, weights, offset, a byte per penalty
# factor, two per pair of limits, and a count and values of given penalties.
dir.create("tests/fuzz/corpus/fuzz_path", showWarnings = FALSE)
path_seed <- function(name, n, p, flags = 3, more = 0, X, y, extra = NULL,
                      alpha = 0, nlambda = 5, ratio = 0, thresh = 0,
                      passes = 39, dfmax = 0, pmax = 0, stop = 0) {
  write_seed("fuzz_path", name, size(n), size(p), flags, more, alpha, nlambda,
             ratio, thresh, passes, dfmax, pmax, stop, X, y, extra)
}
factor <- c(one = 0, zero = 1, two = 2, inf = 3, half = 4, tiny = 5,
            negative = 6, nan = 7)
limit <- c(inf = 0, zero = 1, one = 2, tenth = 3, tiny = 4, inf2 = 5,
           wrong_side = 6, nan = 7)
X4x2 <- grid(c(1, 2, 0, -1, 0.5, 0, 3, -2))
y4 <- grid(c(1, 3, -1, 0))
path_seed("gaussian-4x2", 4, 2, X = X4x2, y = y4)
path_seed("sparse-weights-offset", 4, 2, flags = 1 + 2 + 4 + 8 + 16,
          X = X4x2, y = y4,
          extra = c(grid(c(1, 0, 2, 0.5)), grid(c(0, 0.25, -0.5, 1))))
path_seed("penalty-factors-limits-fista", 4, 2,
          flags = 1 + 2 + 32 + 64 + 128, X = X4x2, y = y4,
          extra = c(factor[c("zero", "two")],
                    limit[c("inf", "one")], limit[c("tenth", "inf")]))
path_seed("given-penalties-elastic-gram", 4, 2, more = 2 + 4 + 8,
          alpha = 50, X = X4x2, y = y4, extra = c(3, grid(c(2, 1, 0))))
path_seed("binomial", 4, 2, more = 16, X = X4x2, y = grid(c(1, -1, 1, -1)))
path_seed("stop-check", 4, 2, more = 32, stop = 3, X = X4x2, y = y4)
path_seed("dfmax-pmax-wide", 3, 6, more = 64, nlambda = 7, ratio = 1,
          dfmax = 1, pmax = 2,
          X = grid(c(1, 0, 2, -1, 3, 0.5, 0, 1, -2, 2, 2, 1, -0.5, 0, 1,
                     3, -1, 0)),
          y = grid(c(2, -1, 0.5)))
path_seed("specials-in-x", 4, 2, X = c(grid(c(1, 2)), special["nan"],
                                       grid(c(0, 1)), special["inf"],
                                       grid(c(2, 0))), y = y4)
path_seed("positive-lower-limit", 4, 2, flags = 1 + 2 + 64, X = X4x2, y = y4,
          extra = c(limit[c("wrong_side", "inf")], limit[c("inf", "inf")]))
path_seed("constant-response", 4, 2, X = X4x2, y = grid(c(2, 2, 2, 2)))
path_seed("no-rows", 0, 2, X = NULL, y = NULL)
