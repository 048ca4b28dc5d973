# FISTA for the lasso in plain R: the same algorithm as kovra's solvers (the
# same eigenvalue estimate, step, threshold, momentum, stopping test and warm
# start), so it reaches the same iterates up to rounding. It is the floor
# that native code has to beat: what a user gets by writing the method in R.
#
# The products go to R's BLAS; matprod = "blas" skips R's scan of X for NaN
# before each product, which finite data does not need.

plain_eigenvalue <- function(X) {
  old <- options(matprod = "blas")
  on.exit(options(old))
  v <- sin(seq_len(ncol(X)))
  v <- v / sqrt(sum(v * v))
  mu <- 0
  for (step in 1:100) {
    u <- drop(crossprod(X, X %*% v))
    mu <- sum(v * u)
    s <- sqrt(sum(u * u))
    if (!(s > 0)) break
    v <- u / s
  }
  max(mu, 0)
}

# One fit from `beta` (zero by default). `lipschitz` is estimated unless
# given (a path estimates it once, as a session does). Stops at the first
# iteration whose relative change is below tol (from the second iteration on
# after a warm start), after max_iter iterations, or once `deadline` (in
# now() seconds) has passed.
plain_fista <- function(X, y, lambda, tol, max_iter = 10000L, beta = NULL,
                        lipschitz = NULL, deadline = Inf) {
  old <- options(matprod = "blas")
  on.exit(options(old))
  n <- nrow(X)
  if (is.null(lipschitz)) lipschitz <- max(plain_eigenvalue(X) / n, 1e-12)
  step <- 1 / (n * lipschitz)
  theta <- lambda / lipschitz
  warm <- !is.null(beta)
  if (!warm) beta <- numeric(ncol(X))
  z <- beta
  t <- 1
  k <- 1L
  converged <- FALSE
  repeat {
    u <- z + step * drop(crossprod(X, y - X %*% z))
    beta_next <- sign(u) * pmax(abs(u) - theta, 0)
    t_next <- (sqrt(4 * t * t + 1) + 1) / 2
    d <- beta_next - beta
    z <- beta_next + ((t - 1) / t_next) * d
    beta <- beta_next
    if (k >= (if (warm) 2L else 1L) &&
        sqrt(sum(d * d)) / max(sqrt(sum(beta * beta)), 1) < tol) {
      converged <- TRUE
      break
    }
    if (k >= max_iter || now() > deadline) break
    k <- k + 1L
    t <- t_next
  }
  list(beta = beta, iterations = k, converged = converged,
       lipschitz = lipschitz)
}

# A warm-started path over `lambdas`, one estimate for all of them.
plain_fista_path <- function(X, y, lambdas, tol, max_iter = 10000L,
                             deadline = Inf) {
  lipschitz <- max(plain_eigenvalue(X) / nrow(X), 1e-12)
  betas <- matrix(NA_real_, ncol(X), length(lambdas))
  beta <- NULL
  iterations <- 0
  for (i in seq_along(lambdas)) {
    if (now() > deadline) break
    f <- plain_fista(X, y, lambdas[i], tol, max_iter, beta = beta,
                     lipschitz = lipschitz, deadline = deadline)
    beta <- f$beta
    betas[, i] <- beta
    iterations <- iterations + f$iterations
  }
  list(beta = betas, iterations = iterations,
       finished = sum(!is.na(betas[1, ])))
}
