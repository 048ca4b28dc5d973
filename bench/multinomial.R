# Multinomial paths: kovra against glmnet, ungrouped and grouped, printed.
#
#   Rscript bench/multinomial.R [--reps=3] [--n=2000] [--p=100] [--ratio=0.01]
#
# Data: MASS's forensic glass table (fgl: 214 fragments, 9 oxide
# measurements, 6 classes), and a seeded problem of n rows, p correlated
# columns (AR(1), rho 0.5) and 5 classes driven by 10 of them. Each path is
# generated with lambda.min.ratio = `ratio` (0.01 unless told). Times
# kovra's default (thresh 1e-7 is a relative duality gap), and glmnet at
# its default thresh and tighter ones (its thresh bounds the change of the
# coefficients), best of `reps`; the largest relative excess of each path's
# objective over the best found at every penalty says which glmnet row
# matches kovra's accuracy. kovra's worst certified gap is printed alongside.
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit) == 0L) default else as.numeric(sub(".*=", "", hit[1L]))
}
reps <- option("reps", 3)
n <- option("n", 2000)
p <- option("p", 100)
ratio <- option("ratio", 0.01)
suppressPackageStartupMessages({
  library(kovra)
  library(glmnet)
})

glass <- list(name = "glass (MASS::fgl)", x = as.matrix(MASS::fgl[, 1:9]),
              y = MASS::fgl$type)
seeded <- local({
  set.seed(20240501)
  x <- matrix(rnorm(n * p), n, p)
  for (j in 2:p) x[, j] <- 0.5 * x[, j - 1] + sqrt(0.75) * x[, j]
  b <- matrix(0, p, 5)
  b[1:10, ] <- rnorm(50, sd = 0.5)
  eta <- x %*% b
  prob <- exp(eta) / rowSums(exp(eta))
  y <- apply(prob, 1L, function(q) sample(5L, 1L, prob = q))
  list(name = sprintf("seeded n = %d, p = %d, 5 classes", n, p), x = x,
       y = factor(letters[y]))
})

best_of <- function(f) {
  min(vapply(seq_len(reps), function(i) {
    gc()
    system.time(f())[["elapsed"]]
  }, double(1)))
}

# glmnet's objective (mean negative log-likelihood plus the penalty on the
# standardised coefficients) of a multnet-shaped fit at penalties `lambda`.
objective <- function(fit, d, lambda, grouped) {
  x <- d$x
  Y <- diag(nlevels(d$y))[as.integer(d$y), ]
  s <- sqrt(colMeans(sweep(x, 2, colMeans(x))^2))
  cf <- coef(fit, s = lambda)
  vapply(seq_along(lambda), function(k) {
    b <- vapply(cf, function(m) as.vector(m[, k]), double(ncol(x) + 1L))
    eta <- cbind(1, x) %*% b
    top <- apply(eta, 1L, max)
    loss <- mean(top + log(rowSums(exp(eta - top))) - rowSums(Y * eta))
    bs <- b[-1L, , drop = FALSE] * s
    size <- if (grouped) sqrt(rowSums(bs^2)) else rowSums(abs(bs))
    loss + lambda[k] * sum(size)
  }, double(1))
}

cat(sprintf(paste("Multinomial paths (%s); glmnet %s, kovra %s; best of %d",
                  "runs; lambda.min.ratio %g\n"),
            format(Sys.time()), packageVersion("glmnet"),
            packageVersion("kovra"), reps, ratio))
for (d in list(glass, seeded)) {
  for (type in c("ungrouped", "grouped")) {
    grouped <- type == "grouped"
    fits <- list(
      "kovra (thresh 1e-7, certified gap)" = function()
        kovra(d$x, d$y, family = "multinomial", type.multinomial = type,
              lambda.min.ratio = ratio, progress = FALSE),
      "glmnet (default thresh 1e-7)" = function()
        glmnet(d$x, d$y, family = "multinomial", type.multinomial = type,
               lambda.min.ratio = ratio),
      "glmnet (thresh 1e-9)" = function()
        glmnet(d$x, d$y, family = "multinomial", type.multinomial = type,
               lambda.min.ratio = ratio, thresh = 1e-9),
      "glmnet (thresh 1e-11)" = function()
        glmnet(d$x, d$y, family = "multinomial", type.multinomial = type,
               lambda.min.ratio = ratio, thresh = 1e-11))
    seconds <- suppressWarnings(vapply(fits, best_of, double(1)))
    paths <- suppressWarnings(lapply(fits, function(f) f()))
    k <- min(vapply(paths, function(f) length(f$lambda), integer(1)))
    lambda <- paths[[1L]]$lambda[seq_len(k)]
    values <- lapply(paths, objective, d = d, lambda = lambda,
                     grouped = grouped)
    best <- do.call(pmin, values)
    excess <- vapply(values, function(v) max((v - best) / best), double(1))
    cat(sprintf("\n%s, %s: %d penalties compared; kovra's worst gap %.2e\n",
                d$name, type, k, max(paths[[1L]]$gap)))
    cat(sprintf("%-38s %9s %9s %22s\n", "fit", "seconds", "lambdas",
                "largest rel. excess"))
    for (i in seq_along(fits)) {
      cat(sprintf("%-38s %9.3f %9d %22.2e\n", names(fits)[i], seconds[i],
                  length(paths[[i]]$lambda), excess[i]))
    }
  }
}
