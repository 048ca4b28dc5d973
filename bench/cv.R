# Cross-validation against cv.glmnet: cv_kovra() at its defaults next to
# cv.glmnet at its default thresh and at the thresh that the paths table
# found to reach a gap of 1e-6 on the same data, on the same ten folds (see
# bench/README.md, "Cross-validation against cv.glmnet").
#
#   Rscript bench/cv.R [--rows=1,2,...] [--out=DIR] [--blas=NAME]
#
# --rows  rows of the paths table: 1 Boston, 2-4 AR(1), 5 diamonds
# --blas  the BLAS the caller selected; the run stops if R loaded another
#
# Usually started by `make bench-cv` (mk/bench-paths.mk, bench/run.sh).
# Needs glmnet, MASS and ggplot2 (bench/install-peers.sh).

args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (!length(hit)) default else sub(sprintf("^--%s=", name), "", hit[1])
}
rows <- as.integer(strsplit(option("rows", "1,2,3,4,5"), ",")[[1]])
blas_wanted <- option("blas", "default")
file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
bench_dir <- normalizePath(dirname(sub("^--file=", "", file_arg[1])))
source(file.path(bench_dir, "paths_problems.R"))
suppressPackageStartupMessages({
  library(kovra)
  library(glmnet)
})
blas <- extSoftVersion()[["BLAS"]]
if (blas_wanted == "openblas" && !grepl("openblas", blas, ignore.case = TRUE)) {
  stop("OpenBLAS was requested but R loaded ", blas, call. = FALSE)
}

# The rows, with glmnet's matched thresh from the paths table.
problems <- list(
  `1` = list(label = "Boston, 506 x 91", make = boston_problem,
             thresh = 1e-12),
  `2` = list(label = "AR(1) 10000 x 1000",
             make = function() ar1_problem(10000L, 1000L), thresh = 1e-10),
  `3` = list(label = "AR(1) 1000 x 5000",
             make = function() ar1_problem(1000L, 5000L), thresh = 1e-9),
  `4` = list(label = "AR(1) 500 x 20000",
             make = function() ar1_problem(500L, 20000L), thresh = 1e-11),
  `5` = list(label = "diamonds, 53940 x 234", make = diamonds_problem,
             thresh = 1e-13))

cat(sprintf("kovra benchmark: cross-validation against cv.glmnet, %s UTC\n",
            format(Sys.time(), "%Y-%m-%d %H:%M", tz = "UTC")))
cat(sprintf("R %s; kovra %s; glmnet %s; BLAS %s; load %s\n", getRversion(),
            utils::packageVersion("kovra"), utils::packageVersion("glmnet"),
            blas,
            paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3],
                  collapse = " ")))
cat(strwrap(paste(
  "Ten seeded folds, the same for every method; each method generates its",
  "own sequences (glmnet's rule), one run each (seconds, elapsed).",
  "lambda.min: the chosen penalty, and `same` when glmnet matched chose the",
  "same one. cvm: the largest difference of the error curves from glmnet",
  "matched's, relative to its smallest error."), width = 78), sep = "\n")
cat("\n")

timed <- function(expr) {
  gc(FALSE)
  t <- system.time(value <- expr)[["elapsed"]]
  list(value = value, seconds = t)
}

table <- NULL
for (row in rows) {
  prob <- problems[[as.character(row)]]
  if (is.null(prob)) stop("--rows takes 1 to 5", call. = FALSE)
  d <- prob$make()
  set.seed(20261217L)
  foldid <- sample(rep(seq_len(10L), length.out = nrow(d$x)))
  # Warm-up: code loading and first-touch costs out of the timings.
  invisible(kovra(d$x, d$y, nlambda = 5, progress = FALSE))
  invisible(glmnet(d$x, d$y, nlambda = 5))
  k <- timed(cv_kovra(d$x, d$y, foldid = foldid, progress = FALSE))
  g <- timed(cv.glmnet(d$x, d$y, foldid = foldid))
  m <- timed(cv.glmnet(d$x, d$y, foldid = foldid, thresh = prob$thresh,
                       maxit = 1e7))
  common <- seq_len(min(length(k$value$cvm), length(m$value$cvm)))
  cvm_apart <- max(abs(k$value$cvm[common] - m$value$cvm[common])) /
    min(m$value$cvm)
  line <- data.frame(
    row = row, data = prob$label, kovra_s = k$seconds,
    glmnet_default_s = g$seconds, glmnet_matched_s = m$seconds,
    matched_thresh = prob$thresh,
    kovra_over_matched = k$seconds / m$seconds,
    lambda_min = signif(k$value$lambda.min, 4),
    same_lambda_min = isTRUE(all.equal(k$value$lambda.min,
                                       m$value$lambda.min,
                                       tolerance = 1e-6)),
    cvm_apart = signif(cvm_apart, 2))
  print(line, row.names = FALSE)
  table <- rbind(table, line)
}
cat("\n")
print(table, row.names = FALSE)
out <- option("out", "")
if (nzchar(out)) {
  dir.create(out, recursive = TRUE, showWarnings = FALSE)
  utils::write.csv(table, file.path(out, "cv.csv"), row.names = FALSE)
}
