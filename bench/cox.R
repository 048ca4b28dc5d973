# Cox paths: kovra against glmnet on seeded data and survival::colon, printed.
#
#   Rscript bench/cox.R [--n=4000] [--p=100] [--reps=3]
#
# Two data sets: right-censored times with hazards log-linear in 10 of p
# correlated columns (AR(1), rho 0.5), about 30% censored, times rounded so
# that some tie; and survival's colon cancer trial (time to death, the
# covariates and treatment arms as a model matrix, in years). Times the
# default path of each package (kovra's thresh 1e-7 is a
# relative duality gap; glmnet's is a change of the coefficients) and
# glmnet at thresh 1e-10 and 1e-12, best of `reps`, and says how far each
# is above the best objective found at every penalty of kovra's path.
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit) == 0L) default else as.numeric(sub(".*=", "", hit[1L]))
}
n <- option("n", 4000)
p <- option("p", 100)
reps <- option("reps", 3)
suppressPackageStartupMessages({
  library(kovra)
  library(glmnet)
  library(survival)
})

set.seed(20240502)
x <- matrix(rnorm(n * p), n, p)
for (j in 2:p) x[, j] <- 0.5 * x[, j - 1] + sqrt(0.75) * x[, j]
beta <- c(rep(c(0.4, -0.3), 5), rep(0, p - 10))
event_time <- rexp(n, exp(drop(x %*% beta)))
censor_time <- rexp(n, 0.4)
time <- ceiling(pmin(event_time, censor_time) * 100) / 100
y <- Surv(time, as.numeric(event_time <= censor_time))

run_case <- function(x, y, label) {
  n <- nrow(x)
  p <- ncol(x)
  best_of <- function(f) {
    times <- vapply(seq_len(reps), function(i) {
      gc()
      system.time(f())[["elapsed"]]
    }, double(1))
    min(times)
  }

  # glmnet's objective: half its deviance with weights summing to 1 (the
  # partial likelihood from the saturated model's) plus the penalty on the
  # standardised coefficients.
  s <- sqrt(colMeans(sweep(x, 2, colMeans(x))^2))
  objective <- function(fit, lambda) {
    cf <- as.matrix(coef(fit, s = lambda))
    vapply(seq_along(lambda), function(k) {
      eta <- drop(x %*% cf[, k])
      glmnet:::coxnet.deviance(pred = eta, y = y, weights = rep(1 / n, n),
                               std.weights = FALSE) / 2 +
        lambda[k] * sum(abs(cf[, k] * s))
    }, double(1))
  }

  fits <- list(
    "kovra (thresh 1e-7, certified gap)" = function()
      kovra(x, y, family = "cox", progress = FALSE),
    "kovra (thresh 1e-10, certified gap)" = function()
      kovra(x, y, family = "cox", thresh = 1e-10, progress = FALSE),
    "glmnet (default thresh 1e-7)" = function()
      glmnet(x, y, family = "cox"),
    "glmnet (thresh 1e-10)" = function()
      glmnet(x, y, family = "cox", thresh = 1e-10),
    "glmnet (thresh 1e-12)" = function()
      glmnet(x, y, family = "cox", thresh = 1e-12))
  seconds <- vapply(fits, best_of, double(1))
  paths <- lapply(fits, function(f) f())
  k <- min(vapply(paths, function(f) length(f$lambda), integer(1)))
  lambda <- paths[[1L]]$lambda[seq_len(k)]
  # The reference: glmnet fitted far tighter at kovra's penalties, or kovra's
  # own tightest fit where that is lower.
  ref <- glmnet(x, y, family = "cox", lambda = lambda, thresh = 1e-14,
                maxit = 1e7)
  best <- pmin(objective(ref, lambda), objective(paths[[2L]], lambda))
  excess <- vapply(paths, function(f) {
    max((objective(f, lambda) - best) / best)
  }, double(1))

  cat(sprintf("Cox path, %s, n = %d, p = %d, %d%% censored, %d penalties compared (%s)\n",
              label, n, p, round(100 * mean(y[, 2] == 0)), k, format(Sys.time())))
  cat(sprintf("glmnet %s, kovra %s; best of %d runs\n\n",
              packageVersion("glmnet"), packageVersion("kovra"), reps))
  cat(sprintf("%-38s %9s %9s %22s\n", "fit", "seconds", "lambdas",
              "largest rel. excess"))
  for (i in seq_along(fits)) {
    cat(sprintf("%-38s %9.3f %9d %22.2e\n", names(fits)[i], seconds[i],
                length(paths[[i]]$lambda), excess[i]))
  }
  cat(sprintf("\nkovra's certificates: largest relative gap %.2e (thresh 1e-7), all certified: %s\n",
              max(paths[[1L]]$gap), all(paths[[1L]]$converged)))
}

run_case(x, y, "seeded AR(1)")
cat("\n")
colon <- survival::colon[survival::colon$etype == 2, ]
colon <- colon[stats::complete.cases(colon), ]
colon_x <- stats::model.matrix(
  ~ rx + sex + age + obstruct + perfor + adhere + nodes + differ + extent +
    surg + node4, colon)[, -1]
run_case(colon_x, Surv(colon$time / 365.25, colon$status),
         "survival::colon, deaths")
