# kovra()'s path (its strong rule and optimality checks keep the work on the
# columns that can enter) against warm-started fits on all columns and
# against glmnet: time to a path whose objective is within 1e-6 (relative)
# of the optimum at every penalty.
#
#   Rscript bench/screening.R [--quick] [--full] [--out=DIR]
#                             [--unscreened-budget=SECONDS]
#
# Problems: synthetic_problem() of common.R (independent or AR(1) 0.5
# columns, 20 true coefficients, unit noise), (n, p) = (1000, 5000) and
# (10000, 1000); --full adds (50000, 200); --quick runs (200, 1000) and
# (2000, 200) only. Each is fitted with intercept = FALSE, standardize =
# FALSE on 100 penalties from lambda_max down to kovra()'s default
# lambda_min_ratio (0.01 when n < p, 1e-4 otherwise); the tall problems are
# also fitted down to 0.01, the shorter path of table 4 of run.R.
#
# The optimum F* at each penalty is the lowest objective any run reached;
# the references are glmnet at thresh = 1e-14 and kovra() at thresh =
# 1e-12. Each solver's setting (glmnet's and kovra()'s thresh, the session's
# tol) is searched
# over powers of ten, coarse to fine, for the largest one whose path is
# within 1e-6 of F* at every penalty; that run's time is reported (median of
# three when it took under two seconds).
#
#   kovra_screened    kovra(..., thresh), the whole call (coordinate
#                     descent on the screened columns);
#   kovra_unscreened  FISTA over all columns: one session load and
#                     warm-started session fits. It can stop at a deadline: on the wide
#                     problems FISTA over all columns can need minutes. A
#                     run that hits the deadline is shown as
#                     ">seconds (gap)".
#   glmnet            glmnet(..., thresh), the whole call.
#
# The screening column says what the screened run did: its passes over the
# data, all penalties together, and the largest model.

args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  hit <- grep(sprintf("^--%s(=|$)", name), args, value = TRUE)
  if (!length(hit)) return(default)
  value <- sub(sprintf("^--%s=?", name), "", hit[1])
  if (value == "") TRUE else value
}
quick <- isTRUE(option("quick", FALSE))
full <- isTRUE(option("full", FALSE))
out_dir <- option("out", NA)
unscreened_budget <- as.numeric(option("unscreened-budget",
                                       if (quick) 20 else 90))

file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
bench_dir <- normalizePath(dirname(sub("^--file=", "", file_arg[1])))
source(file.path(bench_dir, "common.R"))

suppressPackageStartupMessages({
  library(kovra)
  library(glmnet)
})
# Load every object of the namespace now: another install of the package
# during the run must not pull its lazy-load database from under us.
invisible(eapply(asNamespace("kovra"), force, all.names = TRUE))

ACCURACY <- 1e-6
THRESHS <- 10^-(5:12)
KOVRA_THRESHS <- 10^-(4:12)
TOLS <- 10^-(3:9)

# ---- runs -----------------------------------------------------------------

objectives <- function(X, y, beta, lambdas) {
  beta <- as.matrix(beta)
  used <- which(rowSums(beta != 0) > 0)
  fitted <- if (length(used)) X[, used, drop = FALSE] %*% beta[used, , drop = FALSE]
            else matrix(0, nrow(X), ncol(beta))
  colSums((y - fitted)^2) / (2 * nrow(X)) + lambdas * colSums(abs(beta))
}

# Seconds of `f()`, the median of three when one run is quick; and its value.
timed <- function(f) {
  value <- NULL
  t <- time_once(function() value <<- f())
  if (t < 2) {
    t <- stats::median(c(t, vapply(1:2, function(i) time_once(f), 0)))
  }
  list(value = value, seconds = t)
}

run_glmnet <- function(X, y, lambdas, thresh) {
  tm <- timed(function() suppressWarnings(
    glmnet::glmnet(X, y, lambda = lambdas, intercept = FALSE,
                   standardize = FALSE, thresh = thresh, maxit = 1e7)))
  list(seconds = tm$seconds, beta = tm$value$beta)
}

run_screened <- function(X, y, lambdas, thresh) {
  tm <- timed(function() suppressWarnings(
    kovra(X, y, lambda = lambdas, intercept = FALSE, standardize = FALSE,
          thresh = thresh, maxit = 1e7, progress = FALSE)))
  list(seconds = tm$seconds, beta = tm$value$beta,
       note = sprintf("%.0f passes, df <= %d", sum(tm$value$passes),
                      max(tm$value$df)))
}

# FISTA over all columns along the path (one session load, one warm-started
# fit per penalty), each fit's max_iter what is left of the budget at
# `t_iter` seconds per iteration.
run_unscreened <- function(X, y, lambdas, tol, budget, t_iter) {
  start <- now()
  deadline <- start + budget
  s <- session_create()
  on.exit(session_destroy(s))
  session_set_data(s, X, y)
  beta <- matrix(0, ncol(X), length(lambdas))
  capped <- FALSE
  for (k in seq_along(lambdas)) {
    cap <- as.integer(max(1, min(1e7, (deadline - now()) / t_iter)))
    fit <- session_fit(s, lambdas[k], warm_start = TRUE, max_iter = cap,
                       tol = tol)
    beta[, k] <- fit$beta
    if (!fit$converged) {
      capped <- TRUE
      break
    }
  }
  list(seconds = now() - start, beta = beta,
       capped = capped)
}

# Seconds per FISTA iteration over all of X.
iteration_seconds <- function(X, y, lambda) {
  s <- session_create()
  on.exit(session_destroy(s))
  session_set_data(s, X, y)
  short <- time_once(function() session_fit(s, lambda, max_iter = 2L, tol = 1e-300))
  long <- time_once(function() session_fit(s, lambda, max_iter = 22L, tol = 1e-300))
  max(long - short, 1e-9) / 20
}

# The largest setting (of `settings`, decreasing) whose run reaches the
# accuracy against `best()`, walking from the coarsest; stops at the first
# that reaches it, or when a run was capped.
search <- function(settings, run, gap_of) {
  last <- NULL
  for (setting in settings) {
    r <- run(setting)
    r$setting <- setting
    r$gap <- gap_of(r$beta)
    last <- r
    if (r$gap <= ACCURACY || isTRUE(r$capped)) break
  }
  last
}

# ---- one problem ------------------------------------------------------------

bench_problem <- function(label, n, p, rho, ratio) {
  pr <- synthetic_problem(n, p, rho)
  X <- pr$X
  y <- pr$y
  rm(pr)
  top <- lambda_max(X, y)
  lambdas <- exp(seq(log(top), log(top * ratio), length.out = 100))
  best <- rep(Inf, length(lambdas))
  note <- function(beta) {
    obj <- objectives(X, y, beta, lambdas)
    best <<- pmin(best, obj)
    obj
  }
  note(run_glmnet(X, y, lambdas, 1e-14)$beta)
  note(run_screened(X, y, lambdas, 1e-12)$beta)
  gap_of <- function(beta) {
    obj <- note(beta)
    max((obj - best) / best)
  }

  glm <- search(THRESHS, function(th) run_glmnet(X, y, lambdas, th), gap_of)
  scr <- search(KOVRA_THRESHS, function(th) run_screened(X, y, lambdas, th),
                gap_of)
  t_iter <- iteration_seconds(X, y, lambdas[50])
  uns <- search(TOLS, function(tol)
    run_unscreened(X, y, lambdas, tol, unscreened_budget, t_iter),
    gap_of)
  # Verdicts against the best objective any run reached.
  for (nm in c("glm", "scr", "uns")) {
    r <- get(nm)
    r$gap <- max((objectives(X, y, r$beta, lambdas) - best) / best)
    r$reached <- r$gap <= ACCURACY && !isTRUE(r$capped)
    assign(nm, r)
  }
  cell <- function(r) {
    if (r$reached) sprintf("%.2f @%.0e", r$seconds, r$setting)
    else sprintf(">%.1f (gap %.0e)", r$seconds, r$gap)
  }
  per <- function(a, b) {
    if (a$reached && b$reached) sprintf("%.2f", a$seconds / b$seconds) else "-"
  }
  data.frame(problem = label, lambda_min = sprintf("%g", ratio),
             glmnet_s = cell(glm), screened_s = cell(scr),
             unscreened_s = cell(uns),
             screened_per_glmnet = per(scr, glm),
             unscreened_per_screened = per(uns, scr),
             screening = scr$note, check.names = FALSE)
}

# ---- the table ----------------------------------------------------------------

sizes <- if (quick) list(c(200L, 1000L), c(2000L, 200L)) else
  c(list(c(1000L, 5000L), c(10000L, 1000L)), if (full) list(c(50000L, 200L)))
cat(sprintf("kovra %s, glmnet %s, R %s; BLAS %s; load average %s\n",
            utils::packageVersion("kovra"), utils::packageVersion("glmnet"),
            getRversion(), extSoftVersion()[["BLAS"]],
            tryCatch(readLines("/proc/loadavg")[1], error = function(e) "?")))
table_title("Screened path: seconds to a 100-penalty path within 1e-6 of the optimum",
            paste("intercept = FALSE, standardize = FALSE. '@' is the setting",
                  "found (glmnet's and kovra()'s thresh, the session's tol).",
                  "The unscreened path",
                  sprintf("stops at %g s.", unscreened_budget)))
rows <- list()
for (np in sizes) {
  for (rho in c(0, 0.5)) {
    label <- sprintf("%d x %d, %s", np[1], np[2],
                     if (rho == 0) "independent" else "AR(1) 0.5")
    ratios <- if (np[1] < np[2]) 0.01 else c(1e-4, 0.01)
    for (ratio in ratios) {
      row <- bench_problem(label, np[1], np[2], rho, ratio)
      print(row, row.names = FALSE, right = TRUE)
      rows[[length(rows) + 1L]] <- row
      gc()
    }
  }
}
cat("\n")
table <- do.call(rbind, rows)
print_table(table, if (!is.na(out_dir)) {
  dir.create(out_dir, recursive = TRUE, showWarnings = FALSE)
  file.path(out_dir, "screening.csv")
})
