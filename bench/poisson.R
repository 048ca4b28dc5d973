# Poisson paths: kovra against glmnet on a seeded problem and on MASS::quine, printed.
#
#   Rscript bench/poisson.R [--n=5000] [--p=200] [--reps=3]
#
# Two data sets: counts log-linear in 20 of p correlated columns (AR(1),
# rho 0.5) with a log exposure as offset; and MASS's quine (days absent
# from school, 146 children, on the four factors and their interactions as
# a model matrix, no offset). Times the default path of each package (kovra's
# thresh 1e-7 is a relative duality gap; glmnet's is a change of the
# coefficients) and glmnet at thresh 1e-10, best of `reps`, and says how far
# each is from the best objective found at every penalty of kovra's path.
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit) == 0L) default else as.numeric(sub(".*=", "", hit[1L]))
}
n <- option("n", 5000)
p <- option("p", 200)
reps <- option("reps", 3)
suppressPackageStartupMessages({
  library(kovra)
  library(glmnet)
})

set.seed(20240501)
x <- matrix(rnorm(n * p), n, p)
for (j in 2:p) x[, j] <- 0.5 * x[, j - 1] + sqrt(0.75) * x[, j]
exposure <- runif(n, 0.5, 3)
beta <- c(rep(c(0.15, -0.1), 10), rep(0, p - 20))
y <- rpois(n, exposure * exp(0.2 + drop(x %*% beta)))
offset <- log(exposure)

run_case <- function(x, y, offset, label) {
  n <- nrow(x)
  p <- ncol(x)
  best_of <- function(f) {
    times <- vapply(seq_len(reps), function(i) {
      gc()
      system.time(f())[["elapsed"]]
    }, double(1))
    min(times)
  }

  # The objective of each fit at the penalties of a path (loss measured from
  # the saturated model, so relative differences mean something).
  objective <- function(fit, lambda) {
    s <- sqrt(colMeans(sweep(x, 2, colMeans(x))^2))
    cf <- as.matrix(coef(fit, s = lambda, exact = FALSE))
    saturated <- ifelse(y > 0, y * log(y) - y, 0)
    vapply(seq_along(lambda), function(k) {
      eta <- (if (is.null(offset)) 0 else offset) + cf[1L, k] +
      drop(x %*% cf[-1L, k])
      mean(exp(eta) - y * eta + saturated) + lambda[k] * sum(abs(cf[-1L, k] * s))
    }, double(1))
  }

  fits <- list(
    "kovra (thresh 1e-7, certified gap)" = function()
      kovra(x, y, family = "poisson", offset = offset, progress = FALSE),
    "glmnet (default thresh 1e-7)" = function()
      glmnet(x, y, family = "poisson", offset = offset),
    "glmnet (thresh 1e-10)" = function()
      glmnet(x, y, family = "poisson", offset = offset, thresh = 1e-10))
  seconds <- vapply(fits, best_of, double(1))
  paths <- lapply(fits, function(f) f())
  lambda <- paths[[1L]]$lambda
  k <- min(vapply(paths, function(f) length(f$lambda), integer(1)))
  lambda <- lambda[seq_len(k)]
  # Penalties on the paths agree to rounding; the reference is glmnet fitted
  # far tighter at kovra's penalties.
  ref <- glmnet(x, y, family = "poisson", offset = offset, lambda = lambda,
                thresh = 1e-14, maxit = 1e7)
  best <- objective(ref, lambda)
  excess <- vapply(paths, function(f) {
    max((objective(f, lambda) - best) / best)
  }, double(1))

  cat(sprintf("Poisson path, %s, n = %d, p = %d, %d penalties compared (%s)\n",
              label, n, p, k, format(Sys.time())))
  cat(sprintf("glmnet %s, kovra %s; best of %d runs\n\n",
              packageVersion("glmnet"), packageVersion("kovra"), reps))
  cat(sprintf("%-38s %9s %9s %22s\n", "fit", "seconds", "lambdas",
              "largest rel. excess"))
  for (i in seq_along(fits)) {
    cat(sprintf("%-38s %9.3f %9d %22.2e\n", names(fits)[i], seconds[i],
                length(paths[[i]]$lambda), excess[i]))
  }
}

run_case(x, y, offset, "seeded AR(1) with exposure")
cat("\n")
quine <- MASS::quine
quine_x <- stats::model.matrix(Days ~ Eth * Sex * Age * Lrn, quine)[, -1]
run_case(quine_x, quine$Days, NULL, "MASS::quine")
