# Paths of several responses (family = "mgaussian"): kovra against glmnet,
# printed.
#
#   Rscript bench/mgaussian.R [--reps=3] [--n=2000] [--p=200]
#
# Data: a seeded problem of n rows, p correlated columns (AR(1), rho 0.5)
# and 4 responses on different scales driven by 10 of the columns; each
# path generated with lambda.min.ratio = 0.01, with the responses as they
# are and standardised (standardize.response = TRUE). Times kovra's default
# (thresh 1e-7 is a relative duality gap) and glmnet at its default thresh
# and tighter ones (its thresh bounds the change of the coefficients),
# best of `reps`; the largest relative excess of each path's objective
# over the best found at every penalty says which glmnet row matches
# kovra's accuracy. kovra's worst certified gap is printed alongside.
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit) == 0L) default else as.numeric(sub(".*=", "", hit[1L]))
}
reps <- option("reps", 3)
n <- option("n", 2000)
p <- option("p", 200)
suppressPackageStartupMessages({
  library(kovra)
  library(glmnet)
})

d <- local({
  set.seed(20240502)
  x <- matrix(rnorm(n * p), n, p)
  for (j in 2:p) x[, j] <- 0.5 * x[, j - 1] + sqrt(0.75) * x[, j]
  b <- matrix(0, p, 4)
  b[1:10, ] <- rnorm(40, sd = 0.5)
  y <- x %*% b + matrix(rnorm(n * 4), n)
  y <- sweep(y, 2, c(1, 3, 10, 0.3), "*")
  list(x = x, y = y)
})

best_of <- function(f) {
  min(vapply(seq_len(reps), function(i) {
    gc()
    system.time(f())[["elapsed"]]
  }, double(1)))
}

# glmnet's objective (half the mean squared error over the responses, each
# divided by `scales`, plus the group penalty on the standardised
# coefficients of the scaled responses) of an mrelnet-shaped fit.
objective <- function(fit, lambda, scales) {
  x <- d$x
  s <- sqrt(colMeans(sweep(x, 2, colMeans(x))^2))
  cf <- coef(fit, s = lambda)
  vapply(seq_along(lambda), function(k) {
    b <- vapply(cf, function(m) as.vector(m[, k]), double(ncol(x) + 1L))
    r <- sweep(d$y - cbind(1, x) %*% b, 2, scales, "/")
    bs <- sweep(b[-1L, , drop = FALSE] * s, 2, scales, "/")
    0.5 * mean(rowSums(r^2)) + lambda[k] * sum(sqrt(rowSums(bs^2)))
  }, double(1))
}

cat(sprintf(paste0("mgaussian paths, n = %d, p = %d, 4 responses (%s); ",
                   "glmnet %s, kovra %s; best of %d runs\n"),
            n, p, format(Sys.time()), packageVersion("glmnet"),
            packageVersion("kovra"), reps))
for (sr in c(FALSE, TRUE)) {
  scales <- if (sr) sqrt(colMeans(sweep(d$y, 2, colMeans(d$y))^2)) else
    rep(1, 4)
  fits <- list(
    "kovra (thresh 1e-7, certified gap)" = function()
      kovra(d$x, d$y, family = "mgaussian", standardize.response = sr,
            lambda.min.ratio = 0.01, progress = FALSE),
    "glmnet (default thresh 1e-7)" = function()
      glmnet(d$x, d$y, family = "mgaussian", standardize.response = sr,
             lambda.min.ratio = 0.01),
    "glmnet (thresh 1e-9)" = function()
      glmnet(d$x, d$y, family = "mgaussian", standardize.response = sr,
             lambda.min.ratio = 0.01, thresh = 1e-9),
    "glmnet (thresh 1e-11)" = function()
      glmnet(d$x, d$y, family = "mgaussian", standardize.response = sr,
             lambda.min.ratio = 0.01, thresh = 1e-11))
  seconds <- suppressWarnings(vapply(fits, best_of, double(1)))
  paths <- suppressWarnings(lapply(fits, function(f) f()))
  k <- min(vapply(paths, function(f) length(f$lambda), integer(1)))
  lambda <- paths[[1L]]$lambda[seq_len(k)]
  values <- lapply(paths, objective, lambda = lambda, scales = scales)
  best <- do.call(pmin, values)
  excess <- vapply(values, function(v) max((v - best) / best), double(1))
  cat(sprintf("\nstandardize.response = %s: %d penalties compared; kovra's worst gap %.2e\n",
              sr, k, max(paths[[1L]]$gap)))
  cat(sprintf("%-38s %9s %9s %22s\n", "fit", "seconds", "lambdas",
              "largest rel. excess"))
  for (i in seq_along(fits)) {
    cat(sprintf("%-38s %9.3f %9d %22.2e\n", names(fits)[i], seconds[i],
                length(paths[[i]]$lambda), excess[i]))
  }
}
