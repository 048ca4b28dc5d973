# Paths against glmnet, interleaved: on rows whose two times are close, the
# best-of-3 of bench/paths.R can swing either way with what else the shared
# machine does. Here kovra and glmnet at a given thresh fit the same
# penalties in turn, `rounds` times each in one process, and the medians and
# the median of the per-round ratios are printed.
#
#   Rscript bench/paths_interleaved.R [--rows=3,4] [--rounds=7]
#
# --rows    rows of the paths table: 2, 3 or 4 (the AR(1) generator), with
#           glmnet at the thresh that table found to reach a gap of 1e-6
#           (1e-10, 1e-9 and 1e-11)
# Needs glmnet and an installed kovra; run from the repository's root.

args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (!length(hit)) default else sub(sprintf("^--%s=", name), "", hit[1])
}
rows <- as.integer(strsplit(option("rows", "3,4"), ",")[[1]])
rounds <- as.integer(option("rounds", "7"))
source("bench/paths_problems.R")
suppressPackageStartupMessages({
  library(kovra)
  library(glmnet)
})
settings <- list(`2` = list(n = 10000L, p = 1000L, thresh = 1e-10),
                 `3` = list(n = 1000L, p = 5000L, thresh = 1e-9),
                 `4` = list(n = 500L, p = 20000L, thresh = 1e-11))
cat(sprintf("interleaved paths, %s UTC; BLAS %s; load %s\n",
            format(Sys.time(), "%Y-%m-%d %H:%M", tz = "UTC"),
            basename(extSoftVersion()[["BLAS"]]),
            paste(readLines("/proc/loadavg", warn = FALSE), collapse = "")))
for (row in rows) {
  s <- settings[[as.character(row)]]
  if (is.null(s)) stop("--rows takes 2, 3 or 4", call. = FALSE)
  d <- ar1_problem(s$n, s$p)
  lambda <- glmnet(d$x, d$y, nlambda = 3)$lambda
  lambda <- exp(seq(log(lambda[1]),
                    log(lambda[1] * if (s$n < s$p) 0.01 else 1e-4),
                    length.out = 100))
  # Warm-up: code loading and first-touch costs out of the timings.
  invisible(kovra(d$x, d$y, lambda = lambda))
  invisible(glmnet(d$x, d$y, lambda = lambda, thresh = s$thresh, maxit = 1e7))
  times <- matrix(NA_real_, rounds, 2, dimnames = list(NULL, c("kovra", "glmnet")))
  for (r in seq_len(rounds)) {
    times[r, "kovra"] <- system.time(
      kovra(d$x, d$y, lambda = lambda))[["elapsed"]]
    times[r, "glmnet"] <- system.time(
      glmnet(d$x, d$y, lambda = lambda, thresh = s$thresh,
             maxit = 1e7))[["elapsed"]]
  }
  cat(sprintf(paste0("row %d, %d x %d: kovra median %.3f s, glmnet (thresh ",
                     "%g) median %.3f s; ratio per round: median %.2f, ",
                     "range %.2f-%.2f\n"),
              row, s$n, s$p, median(times[, 1]), s$thresh,
              median(times[, 2]), median(times[, 1] / times[, 2]),
              min(times[, 1] / times[, 2]), max(times[, 1] / times[, 2])))
}
