# Relaxed fits against glmnet's: the time of kovra(relax = TRUE) next to
# the plain path and to glmnet(relax = TRUE), the refits it took (one per
# distinct support) and the unpenalised objective each reaches on the
# supports both refitted; then cv_kovra(relax = TRUE) next to
# cv.glmnet(relax = TRUE) on the same folds.
#
#   Rscript bench/relax.R [--quick]
#
# Needs an installed kovra, glmnet and MASS. Prints figures; times are the
# best of three runs (--quick: one run, smaller problems).

args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
bench_dir <- normalizePath(dirname(sub("^--file=", "", file_arg[1])))
source(file.path(bench_dir, "paths_problems.R"))
suppressPackageStartupMessages({
  library(kovra)
  library(glmnet)
})
reps <- if (quick) 1L else 3L

best_time <- function(f) {
  times <- vapply(seq_len(reps), function(i) {
    gc(FALSE)
    system.time(f())[["elapsed"]]
  }, double(1))
  min(times)
}

# The unpenalised objective of a fit (the loss, weights equal): half the
# mean squared residual, or the mean negative log-likelihood.
loss <- function(x, y, a0, beta, family) {
  eta <- a0 + drop(x %*% beta)
  if (family == "gaussian") return(mean((y - eta)^2) / 2)
  -mean(y * eta - (pmax(eta, 0) + log1p(exp(-abs(eta)))))
}

supports <- function(beta) {
  apply(as.matrix(beta) != 0, 2L, function(on) paste(which(on), collapse = ","))
}

problems <- list(
  list(label = "Boston, 506 x 91", make = boston_problem,
       family = "gaussian"),
  list(label = if (quick) "AR(1) 1000 x 100" else "AR(1) 5000 x 500",
       make = function() if (quick) ar1_problem(1000L, 100L) else
         ar1_problem(5000L, 500L), family = "gaussian"),
  list(label = if (quick) "AR(1) 200 x 1000" else "AR(1) 500 x 5000",
       make = function() if (quick) ar1_problem(200L, 1000L) else
         ar1_problem(500L, 5000L), family = "gaussian"),
  list(label = if (quick) "logistic 1000 x 100" else "logistic 5000 x 200",
       make = function() if (quick) logistic_problem(1000L, 100L) else
         logistic_problem(5000L, 200L), family = "binomial"))

cat(sprintf("kovra benchmark: relaxed fits, %s UTC\n",
            format(Sys.time(), "%Y-%m-%d %H:%M", tz = "UTC")))
cat(sprintf("R %s; kovra %s; glmnet %s; best of %d\n\n", getRversion(),
            utils::packageVersion("kovra"), utils::packageVersion("glmnet"),
            reps))
rows <- list()
for (pr in problems) {
  d <- pr$make()
  fam <- pr$family
  plain_s <- best_time(function() kovra(d$x, d$y, family = fam))
  fit <- NULL
  relax_s <- best_time(function() {
    fit <<- kovra(d$x, d$y, family = fam, relax = TRUE)
  })
  ref <- NULL
  glmnet_s <- best_time(function() {
    ref <<- glmnet(d$x, d$y, family = fam, relax = TRUE)
  })
  r <- fit$relaxed
  k <- min(length(r$lambda), length(ref$relaxed$lambda))
  same <- which(supports(r$beta)[seq_len(k)] ==
                  supports(ref$relaxed$beta)[seq_len(k)])
  excess <- vapply(same, function(j) {
    mine <- loss(d$x, d$y, r$a0[j], r$beta[, j], fam)
    theirs <- loss(d$x, d$y, ref$relaxed$a0[j], ref$relaxed$beta[, j], fam)
    (theirs - mine) / mine
  }, double(1))
  rows[[length(rows) + 1L]] <- data.frame(
    problem = pr$label, penalties = length(fit$lambda),
    relaxed = length(r$lambda), refits = r$refits,
    certified = sprintf("%d/%d", r$refits_certified, r$refits),
    plain_s = sprintf("%.2f", plain_s), relax_s = sprintf("%.2f", relax_s),
    glmnet_relax_s = sprintf("%.2f", glmnet_s),
    glmnet_excess_median = sprintf("%.1e", stats::median(excess)),
    glmnet_excess_max = sprintf("%.1e", max(excess)),
    check.names = FALSE)
}
cat("Relaxed paths: penalties, relaxed fits, refits (certified), seconds for\n",
    "the plain path, the relaxed one and glmnet's relaxed one (defaults),\n",
    "and glmnet's relative excess of the unpenalised objective over\n",
    "kovra's on the supports both refitted\n\n", sep = "")
print(do.call(rbind, rows), row.names = FALSE)

boston <- boston_problem()
set.seed(1)
foldid <- sample(rep(1:10, length.out = length(boston$y)))
cv_s <- best_time(function() cv_kovra(boston$x, boston$y, foldid = foldid,
                                      relax = TRUE))
cvg_s <- best_time(function() cv.glmnet(boston$x, boston$y, foldid = foldid,
                                        relax = TRUE))
cv_plain_s <- best_time(function() cv_kovra(boston$x, boston$y,
                                            foldid = foldid))
cv <- cv_kovra(boston$x, boston$y, foldid = foldid, relax = TRUE)
cvg <- cv.glmnet(boston$x, boston$y, foldid = foldid, relax = TRUE)
cat("\nCross-validation, Boston 506 x 91, 10 folds\n")
print(data.frame(
  fit = c("cv_kovra", "cv_kovra(relax = TRUE)", "cv.glmnet(relax = TRUE)"),
  seconds = sprintf("%.2f", c(cv_plain_s, cv_s, cvg_s)),
  lambda.min = c(cv$lambda.min, cv$relaxed$lambda.min,
                 cvg$relaxed$lambda.min),
  gamma.min = c(NA, cv$relaxed$gamma.min, cvg$relaxed$gamma.min)),
  row.names = FALSE)
