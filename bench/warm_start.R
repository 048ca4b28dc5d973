# Table 3: a 100-lambda path through one session with warm starts, against
# the same lambdas fitted cold.
#
# The lambdas run from lambda_max down to 0.01 lambda_max, evenly spaced on a
# log scale. Every fit uses the defaults (tol 1e-7, max_iter 10000). Cold
# one-shot fits pay the eigenvalue estimate 100 times; cold session fits pay
# it once but start every fit from zero; the warm path does neither.

path_lambdas <- function(X, y, count = 100L, ratio = 0.01) {
  top <- lambda_max(X, y)
  exp(seq(log(top), log(top * ratio), length.out = count))
}

# kovra's path through one session. Returns the coefficients (p x length
# lambdas), total iterations and the number of fits that hit max_iter. With
# a deadline, stops early and reports how many lambdas it finished.
kovra_session_path <- function(X, y, lambdas, tol = 1e-7, max_iter = 10000L,
                               warm = TRUE, deadline = Inf,
                               iteration_seconds = NULL) {
  s <- session_create()
  on.exit(session_destroy(s))
  session_set_data(s, X, y)
  betas <- matrix(NA_real_, ncol(X), length(lambdas))
  per_lambda <- rep(NA_integer_, length(lambdas))
  capped <- 0L
  for (i in seq_along(lambdas)) {
    limit <- max_iter
    if (is.finite(deadline) && !is.null(iteration_seconds)) {
      left <- deadline - now()
      if (left <= 0) break
      limit <- as.integer(max(1, min(max_iter, left / iteration_seconds)))
    }
    f <- session_fit(s, lambdas[i], warm_start = warm, max_iter = limit,
                     tol = tol)
    betas[, i] <- f$beta
    per_lambda[i] <- f$iterations
    capped <- capped + !f$converged
  }
  list(beta = betas, iterations = sum(per_lambda, na.rm = TRUE),
       per_lambda = per_lambda, capped = capped,
       finished = sum(!is.na(betas[1, ])))
}

warm_start_table <- function(h, out_dir = NULL) {
  pr <- synthetic_problem(500L, 200L, 0.5)
  X <- pr$X
  y <- pr$y
  lambdas <- path_lambdas(X, y)

  cold_iter <- integer(0)
  cold_one_shot <- time_once(function() {
    for (l in lambdas) cold_iter <<- c(cold_iter, lasso_fista(X, y, l)$iterations)
  })
  cold_sess <- NULL
  cold_session <- time_once(function()
    cold_sess <<- kovra_session_path(X, y, lambdas, warm = FALSE))
  warm <- NULL
  warm_time <- time_once(function()
    warm <<- kovra_session_path(X, y, lambdas, warm = TRUE))

  table_title(
    "Warm starts: a 100-lambda path, n = 500, p = 200, AR(1) rho = 0.5",
    paste("lambda_max to 0.01 lambda_max, log-spaced; defaults tol 1e-7,",
          "max_iter 10000; the session paths include the session load.",
          "products = dgemv calls on X: 200 per eigenvalue estimate, 2 per",
          "iteration, 1 per final objective. Target: the warm path at least",
          "5x cheaper in iterations than cold fits."))
  iterations <- c(sum(cold_iter), cold_sess$iterations, warm$iterations)
  products <- iterations * 2 + 100 + c(100 * 200, 200, 200)
  seconds <- c(cold_one_shot, cold_session, warm_time)
  df <- data.frame(
    method = c("cold one-shot fits (lasso_fista)",
               "cold session fits (warm_start = FALSE)",
               "warm session path (warm_start = TRUE)"),
    iterations = iterations,
    median_per_lambda = c(stats::median(cold_iter),
                          stats::median(cold_sess$per_lambda),
                          stats::median(warm$per_lambda)),
    products = products,
    seconds = sprintf("%.3f", seconds),
    iterations_vs_warm = ratio(iterations / warm$iterations),
    products_vs_warm = ratio(products / products[3]),
    time_vs_warm = ratio(seconds / warm_time))
  print_table(df, if (!is.null(out_dir)) file.path(out_dir, "warm_start.csv"))
}
