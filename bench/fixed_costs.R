# Table 2: what a fit costs besides its iterations.
#
# (a) The eigenvalue estimate of a one-shot fit and the load of a session,
#     for X of 8 MB in three shapes and of 80 MB square. The estimate is the
#     raw one-shot routine run for one iteration minus a session fit of one
#     iteration (the same iteration and objective, no estimate); the load is
#     session_set_data(), split into the raw routine (copy + estimate) and
#     the R argument checks in front of it. "in iterations" divides by the
#     cost of one iteration measured on the same session.
# (b) The call overhead of lasso_fista() on a 10 x 5 problem next to an
#     empty .Call, with the steps in between measured one by one.

fixed_cost_cases <- function(quick = FALSE) {
  cases <- list(
    list(size = "8 MB", shape = "tall", n = 10000L, p = 100L),
    list(size = "8 MB", shape = "square", n = 1000L, p = 1000L),
    list(size = "8 MB", shape = "wide", n = 100L, p = 10000L))
  if (!quick) {
    cases[[4]] <- list(size = "80 MB", shape = "square", n = 3162L, p = 3162L)
  }
  cases
}

fixed_costs_table <- function(h, quick = FALSE, out_dir = NULL) {
  ns <- asNamespace("kovra")
  one_shot <- get("_kovra_lasso_fista_cpp", envir = ns)
  set_data <- get("_kovra_session_set_data_cpp", envir = ns)
  fit_raw <- get("_kovra_session_fit_cpp", envir = ns)

  table_title(
    "Fixed costs (a): eigenvalue estimate and session load",
    paste("estimate = raw one-shot fit of 1 iteration - session fit of 1",
          "iteration; load = session_set_data() (copy + estimate + R checks);",
          "load - estimate = the copy and the R checks; R checks = load -",
          "raw .Call of the load. Times in ms (medians of interleaved",
          "rounds); 'in iterations' = time / one iteration on the same X."))
  rows <- list()
  for (case in fixed_cost_cases(quick)) {
    n <- case$n
    p <- case$p
    reps <- if (as.numeric(n) * p > 2e6) 3L else 7L
    X <- .Call(h$bench_matrix, n, p, 2L)
    y <- rowSums(X[, 1:5]) + 0.5 * stats::rnorm(n)
    lambda <- 0.1 * lambda_max(X, y)
    s <- session_create()
    load_r <- load_raw <- est <- it1 <- it10 <- numeric(0)
    for (r in seq_len(reps)) {
      load_r <- c(load_r, time_once(function() session_set_data(s, X, y)))
      load_raw <- c(load_raw, time_once(function() .Call(set_data, s, X, y)))
      est <- c(est, time_once(function()
        .Call(one_shot, X, y, lambda, 1L, 1e-300)))
      it1 <- c(it1, time_once(function()
        .Call(fit_raw, s, lambda, FALSE, 1L, 1e-300)))
      it10 <- c(it10, time_once(function()
        .Call(fit_raw, s, lambda, FALSE, 11L, 1e-300)))
    }
    m <- function(x) stats::median(x)
    iteration <- (m(it10) - m(it1)) / 10
    estimate <- m(est) - m(it1)
    checks <- m(load_r) - m(load_raw)
    rows[[length(rows) + 1]] <- data.frame(
      X = case$size, shape = case$shape, n = n, p = p,
      iteration_ms = ms(iteration),
      estimate_ms = ms(estimate),
      estimate_in_iterations = sprintf("%.0f", estimate / iteration),
      load_ms = ms(m(load_r)),
      load_in_iterations = sprintf("%.0f", m(load_r) / iteration),
      load_minus_estimate_ms = ms(m(load_r) - estimate),
      R_checks_ms = ms(checks))
    session_destroy(s)
    rm(X, s)
    invisible(gc(verbose = FALSE))
  }
  print_table(do.call(rbind, rows),
              if (!is.null(out_dir)) file.path(out_dir, "fixed_costs.csv"))

  call_overhead_table(h, out_dir)
}

call_overhead_table <- function(h, out_dir = NULL) {
  ns <- asNamespace("kovra")
  one_shot <- get("_kovra_lasso_fista_cpp", envir = ns)
  cuda_raw <- get("_kovra_cuda_available_cpp", envir = ns)
  lib <- getLoadedDLLs()[["kovra"]][["path"]]

  set.seed(7)
  X <- matrix(stats::rnorm(50), 10, 5)
  y <- drop(X %*% c(1, -1, 0, 0, 0.5)) + 0.1 * stats::rnorm(10)
  lambda <- 0.1 * lambda_max(X, y)
  iters <- lasso_fista(X, y, lambda)$iterations
  empty <- h$bench_empty
  checks <- function() {
    ns$check_design(X)
    ns$check_response(y, nrow(X))
    ns$check_lambda(lambda)
    ns$check_max_iter(10000L)
    ns$check_tol(1e-7)
  }
  core_time <- function(max_iter) {
    .Call(h$bench_core_fit, lib, X, y, lambda, max_iter, 1e-7, 200L)  # warm-up
    vapply(1:3, function(i) stats::median(
      .Call(h$bench_core_fit, lib, X, y, lambda, max_iter, 1e-7, 2000L)), 0)
  }
  rows <- list(
    c("empty .Call (harness)", mark_median(function() .Call(empty))),
    c("raw .Call of a kovra routine that does nothing (cuda_available)",
      mark_median(function() .Call(cuda_raw))),
    c("kovra_lasso_fista from C, max_iter 1 (estimate + 1 iteration)",
      core_time(1L)),
    c(sprintf("kovra_lasso_fista from C, to convergence (%d iterations)", iters),
      core_time(10000L)),
    c("R argument checks of lasso_fista() alone", mark_median(checks)),
    c("raw .Call `_kovra_lasso_fista_cpp`, max_iter 1",
      mark_median(function() .Call(one_shot, X, y, lambda, 1L, 1e-7))),
    c("raw .Call `_kovra_lasso_fista_cpp`, to convergence",
      mark_median(function() .Call(one_shot, X, y, lambda, 10000L, 1e-7))),
    c("lasso_fista(X, y, lambda), to convergence",
      mark_median(function() lasso_fista(X, y, lambda))))
  low <- vapply(rows, function(r) min(as.numeric(r[-1])), 0)
  high <- vapply(rows, function(r) max(as.numeric(r[-1])), 0)
  base <- low[1]
  out <- data.frame(what = vapply(rows, `[[`, "", 1),
                    microseconds = us(low),
                    highest_of_3 = us(high),
                    per_empty_call = sprintf("%.1f", low / base))
  table_title(
    "Fixed costs (b): call overhead on a 10 x 5 problem",
    sprintf(paste("lambda = 0.1 lambda_max, tol 1e-7. Each row is measured",
                  "three times (bench::mark median; C rows: median of 2000",
                  "direct calls); shown: the lowest and the highest of the",
                  "three. Target: lasso_fista() within 3x of an empty .Call",
                  "(%.2f us)."), base * 1e6))
  print_table(out, if (!is.null(out_dir)) file.path(out_dir, "call_overhead.csv"))
}
