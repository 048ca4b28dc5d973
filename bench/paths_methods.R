# The solvers of the table "paths against peers" (bench/paths.R), the
# objective every solution is judged by, and the timing and memory
# measurements.

ACCURACY <- 1e-6
GLMNET_THRESHOLDS <- 10^-(7:14)

# ---- the penalty sequence -----------------------------------------------

# glmnet's default sequence for the data: 100 values from lambda_max down to
# lambda.min.ratio (0.01 when n < p, else 1e-4) times it, evenly spaced on
# the log scale. A first glmnet fit with nlambda = 3 gives lambda_max and the
# ratio for the price of three penalties (glmnet extrapolates its first
# value from the next two, so two would not do); a full default fit could
# also stop early and return fewer than 100.
glmnet_default_lambda <- function(x, y, family, nlambda = 100L) {
  first <- glmnet::glmnet(x, y, family = family, nlambda = 3L)$lambda
  ratio <- first[3] / first[1]
  first[1] * ratio^(seq(0, 1, length.out = nlambda))
}

# ---- the objective ----------------------------------------------------------

# glmnet's objective on the original scale, for `family`:
#   gaussian  (1/(2n)) ||y - a0 - x b||^2        + lambda sum_j s_j |b_j|
#   binomial  (1/n) sum_i log(1 + e^eta_i) - y_i eta_i + lambda sum_j s_j |b_j|
# with eta = a0 + x b and s_j the standard deviation of column j in its 1/n
# form (every method here standardises). The linear predictor is formed
# from centred columns plus a0 + sum_j mean_j b_j, so that columns with
# means of +-100 do not cost digits to cancellation. Returns a function of
# (a0, beta, lambda): one objective per penalty, NA where a method returned
# no solution.
objective_function <- function(x, y, family) {
  n <- nrow(x)
  p <- ncol(x)
  sparse <- methods::is(x, "sparseMatrix")
  means <- Matrix::colMeans(x)
  if (sparse) {
    s <- sqrt(pmax(Matrix::colMeans(x^2) - means^2, 0))
  } else {
    # centred once: every evaluation then needs one product only
    x <- sweep(x, 2, means)
    s <- sqrt(colSums(x * x) / n)
  }
  function(a0, beta, lambda) {
    k <- length(lambda)
    beta <- as.matrix(beta)
    missing_fit <- is.na(a0) | colSums(is.na(beta)) > 0
    a0[missing_fit] <- 0
    beta[, missing_fit] <- 0
    used <- which(rowSums(beta != 0) > 0)
    # the columns' means times the coefficients: what the centred product
    # leaves out of eta, or what the sparse product holds beyond it
    shift <- colSums(means[used] * beta[used, , drop = FALSE])
    eta <- matrix(rep(a0 + shift, each = n), n, k)
    if (length(used)) {
      # with most columns in use, one product beats copying the columns out
      xb <- if (length(used) > p / 2) x %*% beta
            else x[, used, drop = FALSE] %*% beta[used, , drop = FALSE]
      xb <- as.matrix(xb)
      if (sparse) xb <- xb - rep(shift, each = n)
      eta <- eta + xb
    }
    loss <- if (family == "gaussian") {
      colSums((y - eta)^2) / (2 * n)
    } else {
      # log(1 + e^eta) without overflow
      softplus <- pmax(eta, 0) + log1p(exp(-abs(eta)))
      colSums(softplus - y * eta) / n
    }
    f <- loss + lambda * colSums(s * abs(beta))
    f[missing_fit] <- NA
    f
  }
}

# Relative gaps (F - F*) / F*; a missing solution counts as an infinite gap.
relative_gaps <- function(f, f_best) {
  g <- (f - f_best) / abs(f_best)
  g[is.na(g)] <- Inf
  g
}

# ---- the solvers ------------------------------------------------------------
# Each returns list(a0, beta, lambda, note, ...) with one column per penalty
# of `lambda` (NA columns where the solver returned none), so that every
# method is judged on the same penalties.

align_to <- function(lambda, fit_lambda, a0, beta) {
  at <- match(signif(lambda, 12), signif(fit_lambda, 12))
  out_b <- matrix(NA_real_, nrow(beta), length(lambda))
  out_a <- rep(NA_real_, length(lambda))
  found <- !is.na(at)
  out_b[, found] <- as.matrix(beta[, at[found], drop = FALSE])
  out_a[found] <- a0[at[found]]
  list(a0 = out_a, beta = out_b,
       note = if (!all(found)) sprintf("%d of %d penalties missing",
                                       sum(!found), length(lambda)))
}

# Warnings are kept as a note rather than printed amid the table.
collect_warnings <- function(expr) {
  msgs <- character(0)
  value <- withCallingHandlers(expr, warning = function(w) {
    msgs <<- c(msgs, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = unique(msgs))
}

# Which kovra() is installed: the glmnet-like one takes `x`, `family` and
# `thresh` and reports certified duality gaps; the earlier one takes `X`,
# `tol` and `max_iter` and fits the Gaussian family only.
kovra_interface <- function() {
  if ("x" %in% names(formals(kovra::kovra))) "glmnet-like" else "first"
}

kovra_setting <- function() {
  f <- formals(kovra::kovra)
  shown <- function(arg) {
    if (is.null(f[[arg]])) return("?")
    tryCatch(format(eval(f[[arg]], baseenv())),
             error = function(e) deparse(f[[arg]])[1])
  }
  if (kovra_interface() == "glmnet-like") {
    sprintf("defaults (thresh %s)", shown("thresh"))
  } else {
    sprintf("defaults (tol %s, max_iter %s)", shown("tol"), shown("max_iter"))
  }
}

# The fits as the packages return them: what the memory children measure
# (kovra_run() and glmnet_run() below add the densified, aligned copy the
# gaps are computed from, which belongs to the benchmark, not to the fit).
kovra_fit <- function(x, y, family, lambda) {
  if (kovra_interface() == "glmnet-like") {
    collect_warnings(kovra::kovra(x, y, family = family, lambda = lambda,
                                  standardize = TRUE, intercept = TRUE))
  } else {
    if (family != "gaussian") {
      stop("the installed kovra() fits the gaussian family only",
           call. = FALSE)
    }
    collect_warnings(kovra::kovra(x, y, lambda = lambda,
                                  standardize = TRUE, intercept = TRUE))
  }
}

glmnet_fit <- function(x, y, family, lambda, thresh, maxit = 1e5) {
  collect_warnings(glmnet::glmnet(
    x, y, family = family, lambda = lambda, thresh = thresh, maxit = maxit,
    standardize = TRUE, intercept = TRUE))
}

kovra_run <- function(x, y, family, lambda) {
  w <- kovra_fit(x, y, family, lambda)
  fit <- w$value
  out <- align_to(lambda, fit$lambda, fit$a0, fit$beta)
  out$certified_gap <- if (!is.null(fit$gap)) max(fit$gap) else NA_real_
  out$note <- c(out$note, w$warnings,
                if (!is.null(fit$converged) && !all(fit$converged))
                  sprintf("%d penalties not converged", sum(!fit$converged)))
  out
}

glmnet_run <- function(x, y, family, lambda, thresh, maxit = 1e5) {
  w <- glmnet_fit(x, y, family, lambda, thresh, maxit)
  fit <- w$value
  out <- align_to(lambda, fit$lambda, fit$a0, fit$beta)
  out$note <- c(out$note, w$warnings)
  out
}

# ncvreg always standardises (1/n form) and fits an intercept: the same
# problem as glmnet's with standardize = TRUE. Its default eps (1e-4) is a
# tolerance on the change of the coefficients; max.iter is for the whole
# path.
ncvreg_run <- function(x, y, family, lambda) {
  w <- collect_warnings(ncvreg::ncvreg(x, y, family = family,
                                       penalty = "lasso", lambda = lambda,
                                       returnX = FALSE))
  fit <- w$value
  out <- align_to(lambda, fit$lambda, fit$beta[1, ], fit$beta[-1, , drop = FALSE])
  out$note <- c(out$note, w$warnings)
  out
}

# biglasso works on a bigmemory::big.matrix, standardises and fits an
# intercept; the conversion of x is made once per problem and timed apart.
biglasso_run <- function(xb, y, family, lambda) {
  w <- collect_warnings(biglasso::biglasso(xb, y, family = family,
                                           penalty = "lasso", lambda = lambda))
  fit <- w$value
  beta <- fit$beta
  out <- align_to(lambda, fit$lambda, as.numeric(beta[1, ]),
                  beta[-1, , drop = FALSE])
  out$note <- c(out$note, w$warnings)
  out
}

# ---- timing ---------------------------------------------------------------

now <- function() as.numeric(bench::hires_time())

# Runs `f()` and returns its last result with the best elapsed time over 1 to
# 3 runs: 3 when a run takes under 1 s, 2 under 10 s, else 1. A run is
# stopped after `limit` seconds (an error, which the table shows as n/a).
# In this process that is R's elapsed-time limit, which fires at R's next
# check for interrupts: kovra's native loops check, glmnet's, ncvreg's and
# biglasso's do not. For those, `fork = TRUE` makes the first run in a
# forked copy of this process (parallel::mcparallel: the same data in
# memory, nothing copied until written), timed there and killed at the
# limit. A forked run pays for the pages it writes that it shares with this
# process, and so does this process for a while after the fork (each page
# it writes traps once): 2-3x on a 0.1 s glmnet fit, a few tenths of a
# second in all. So a forked run of 10 s or more counts as it is; a shorter
# one is made again here, twice, and only these runs are timed; under 1 s,
# untimed runs for 1 s absorb the traps first, then 3 are timed.
time_best <- function(f, limit = Inf, fork = FALSE) {
  here <- function() {
    setTimeLimit(elapsed = limit, transient = TRUE)
    on.exit(setTimeLimit(elapsed = Inf))
    start <- now()
    # kovra's interrupt check turns the limit's error into an interrupt,
    # which no error handler sees
    value <- tryCatch(f(), interrupt = function(i) {
      stop(if (now() - start >= 0.9 * limit)  # R's clock is not ours
             sprintf("stopped after the cell limit of %.0f s", limit)
           else "interrupted", call. = FALSE)
    })
    list(value = value, seconds = now() - start)
  }
  first <- if (fork) run_forked(f, limit) else here()
  if (first$seconds >= 10) {
    return(list(result = first$value, seconds = first$seconds, runs = 1L))
  }
  runs <- if (fork) list() else list(first)
  wanted <- if (first$seconds < 1) 3L else 2L
  if (fork && first$seconds < 1) {
    warm <- now()
    repeat {
      here()
      if (now() - warm >= 1) break
    }
  }
  while (length(runs) < wanted) runs[[length(runs) + 1L]] <- here()
  seconds <- vapply(runs, function(r) r$seconds, 0)
  list(result = runs[[length(runs)]]$value, seconds = min(seconds),
       runs = length(runs))
}

run_forked <- function(f, limit) {
  job <- parallel::mcparallel({
    gc()
    start <- now()
    value <- f()
    list(value = value, seconds = now() - start)
  }, silent = TRUE)
  out <- parallel::mccollect(job, wait = FALSE,
                             timeout = if (is.finite(limit)) limit else 1e7)
  if (is.null(out)) {
    tools::pskill(job$pid, tools::SIGKILL)
    suppressWarnings(parallel::mccollect(job, wait = TRUE))
    stop(sprintf("stopped after the cell limit of %.0f s", limit),
         call. = FALSE)
  }
  out <- out[[1]]
  if (inherits(out, "try-error")) {
    stop(conditionMessage(attr(out, "condition")), call. = FALSE)
  }
  if (is.null(out)) stop("the forked run returned nothing", call. = FALSE)
  out
}

# ---- peak memory in a child process ---------------------------------------

# What the child R process runs: it reads x, y and lambda from `data` (an
# uncompressed RDS file, read straight into its vectors), loads the package
# and fits a tiny problem first, so that code loading is not counted; then
# it resets the kernel's high-water mark of its resident memory
# (/proc/self/clear_refs, "5") and R's count of the heap's maximum, fits
# once (the fit as the package returns it, without the benchmark's
# densified copy for the gaps), and prints how far each rose above where
# it started (MB): VmHWM - VmRSS (everything: R's heap and native
# allocations) and R's "max used" - "used" (the R heap alone). glibc's
# malloc is kept from raising its mmap threshold (MALLOC_MMAP_THRESHOLD_ in
# the environment), so large blocks freed before the reset are returned to
# the system rather than kept resident and silently reused.
memory_child_code <- '
args <- commandArgs(trailingOnly = TRUE)
method <- args[1]
d <- readRDS(args[2])
bench_dir <- args[3]
suppressPackageStartupMessages({
  library(Matrix)
  if (method == "kovra") library(kovra) else library(glmnet)
})
source(file.path(bench_dir, "paths_methods.R"))
fit_once <- function(x, y, lambda) {
  if (method == "kovra") kovra_fit(x, y, d$family, lambda)
  else glmnet_fit(x, y, d$family, lambda, thresh = 1e-7)
}
set.seed(1)
small_x <- matrix(rnorm(200), 20, 10)
small_y <- if (d$family == "binomial") rep(0:1, 10) else rnorm(20)
invisible(try(fit_once(small_x, small_y, c(0.1, 0.05)), silent = TRUE))
status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"),
               value = TRUE)
  as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\\\1", line))
}
g0 <- gc(reset = TRUE)
reset <- tryCatch({ cat("5", file = "/proc/self/clear_refs"); TRUE },
                  error = function(e) FALSE, warning = function(w) FALSE)
start <- if (reset) status_kb("VmRSS") else status_kb("VmHWM")
fit <- fit_once(d$x, d$y, d$lambda)
peak <- status_kb("VmHWM")
g1 <- gc()
heap <- sum(g1[, 6]) - sum(g0[, 2])
cat("MEMORY", (peak - start) / 1024, heap, reset, "\\n")
'

# Peak memory of one fit by `method` ("kovra" or "glmnet"), in MB above the
# inputs, from a fresh R process; NA with a note when the child failed or
# ran past `timeout` seconds.
memory_peak <- function(method, data_file, timeout) {
  script <- file.path(dirname(data_file), "memory_child.R")
  if (!file.exists(script)) writeLines(memory_child_code, script)
  rscript <- file.path(R.home("bin"), "Rscript")
  out <- suppressWarnings(system2(
    rscript, c("--vanilla", shQuote(script), method, shQuote(data_file),
               shQuote(bench_dir)),
    stdout = TRUE, stderr = TRUE, timeout = timeout,
    env = "MALLOC_MMAP_THRESHOLD_=131072"))
  line <- grep("^MEMORY ", out, value = TRUE)
  if (!length(line)) {
    status <- attr(out, "status")
    errors <- grep("^Error", out, value = TRUE)
    why <- if (identical(status, 124L)) sprintf("over %d s", as.integer(timeout))
           else if (length(errors)) substr(errors[1], 1, 70)
           else paste(utils::tail(out, 1), collapse = " ")
    return(list(total = NA_real_, heap = NA_real_, note = why))
  }
  fields <- strsplit(line, " ")[[1]]
  list(total = as.numeric(fields[2]), heap = as.numeric(fields[3]),
       note = if (fields[4] != "TRUE") "no reset of VmHWM: upper bound")
}
