# Shared fixtures for the fit, session, registration and argument-check tests.

# The registered routines, called directly so that the tests see exactly what
# the native side does, without the R-level checks in front of it.
native_fit <- function(X, y, lambda, max_iter = 10000L, tol = 1e-7) {
  .Call(kovra:::`_kovra_lasso_fista_cpp`, X, y, lambda, max_iter, tol)
}
native_create <- function() .Call(kovra:::`_kovra_session_create_cpp`)
native_load <- function(session, X, y) {
  .Call(kovra:::`_kovra_session_set_data_cpp`, session, X, y)
}
native_session_fit <- function(session, lambda, warm_start = 0L,
                               max_iter = 10000L, tol = 1e-7) {
  .Call(kovra:::`_kovra_session_fit_cpp`, session, lambda, warm_start,
        max_iter, tol)
}
native_destroy <- function(session) {
  .Call(kovra:::`_kovra_session_destroy_cpp`, session)
}

# An error raised by a native routine: asserts the exact message and the
# full class vector that Rcpp gives a C++ exception of type `class`.
expect_native_error <- function(object, message, class = "Rcpp::exception") {
  err <- expect_error(object, class = class)
  expect_identical(conditionMessage(err), message)
  expect_identical(class(err), c(class, "C++Error", "error", "condition"))
  invisible(err)
}

# The lasso objective ||y - X b||^2 / (2n) + lambda ||b||_1 in base R.
lasso_objective <- function(X, y, beta, lambda) {
  r <- y - drop(X %*% beta)
  sum(r^2) / (2 * nrow(X)) + lambda * sum(abs(beta))
}

# Largest violation of the lasso's optimality conditions at `beta`: with
# g = X'(y - X beta) / n, a non-zero beta_j needs g_j = lambda sign(beta_j)
# and a zero one needs |g_j| <= lambda.
kkt_violation <- function(X, y, beta, lambda) {
  g <- drop(crossprod(X, y - drop(X %*% beta))) / nrow(X)
  active <- beta != 0
  max(abs(g[active] - lambda * sign(beta[active])),
      pmax(abs(g[!active]) - lambda, 0), 0)
}

# The smallest penalty at which the lasso solution is all zero.
lambda_max <- function(X, y) max(abs(crossprod(X, y))) / nrow(X)

# A seeded sparse regression problem: `k` true non-zero coefficients and
# mildly correlated columns, so that FISTA needs a fair number of iterations.
simulate_lasso <- function(n, p, seed, k = min(5L, p), rho = 0.3) {
  # Leave the caller's random-number stream as it was.
  env <- globalenv()
  old <- if (exists(".Random.seed", env)) get(".Random.seed", env)
  on.exit(if (is.null(old)) rm(".Random.seed", envir = env)
          else assign(".Random.seed", old, envir = env))
  set.seed(seed)
  z <- rnorm(n)
  X <- sqrt(1 - rho) * matrix(rnorm(n * p), n, p) + sqrt(rho) * z
  beta <- c(seq(3, 1, length.out = k) * rep_len(c(1, -1), k), rep(0, p - k))
  y <- drop(X %*% beta) + rnorm(n)
  list(X = X, y = y, n = n, p = p)
}
