# Table 1: what one FISTA iteration costs, next to its two BLAS products and
# next to the time it takes just to read X twice.
#
# One iteration reads X twice, in two dgemv calls that depend on each other
# (X z, then X' r), so two plain reads of X are the floor for any iteration
# built on those products. The three figures are measured on the same X, in
# interleaved rounds so that load from other processes falls on all of them
# alike, and each is the median over the rounds.
#
# kovra's time per iteration is (T(k) - T(1)) / (k - 1), T(k) the median time
# of a session fit run for exactly k iterations (tol = 1e-300, which the
# change between iterates never beats on these problems): the fit divided by
# its iterations, with the part paid once per fit (the final objective, the
# R call) taken out.

iteration_cases <- function(quick = FALSE) {
  sizes <- if (quick) c(`8 MB` = 1e6, `80 MB` = 1e7) else
    c(`8 MB` = 1e6, `80 MB` = 1e7, `800 MB` = 1e8)
  cases <- list()
  for (size in names(sizes)) {
    cells <- sizes[[size]]
    side <- round(sqrt(cells))
    narrow <- round(sqrt(cells / 100))
    shapes <- list(tall = c(round(cells / narrow), narrow),
                   square = c(side, side),
                   wide = c(narrow, round(cells / narrow)))
    for (shape in names(shapes)) {
      cases[[length(cases) + 1]] <- list(size = size, shape = shape,
                                         n = shapes[[shape]][1],
                                         p = shapes[[shape]][2])
    }
  }
  cases
}

# Rounds and iterations per fit: enough for stable medians on small X,
# few enough on large X to keep the whole table within a few minutes.
iteration_plan <- function(cells) {
  if (cells <= 2e6) list(k = 50L, rounds = 9L)
  else if (cells <= 2e7) list(k = 20L, rounds = 5L)
  else list(k = 8L, rounds = 3L)
}

iteration_table <- function(h, quick = FALSE, out_dir = NULL) {
  table_title(
    "Iteration cost: one FISTA iteration against its two dgemv calls and the floor",
    paste("kovra = (T(k) - T(1)) / (k - 1) for a session fit of exactly k",
          "iterations; dgemv pair = r = y - X z (dgemv 'N', alpha -1, beta 1)",
          "then X' r (dgemv 'T'), through the same BLAS, called from C;",
          "floor = two plain reads of X in C (one iteration cannot read X",
          "fewer times). Times in ms per iteration: in each of several",
          "interleaved rounds each figure is timed over k iterations (k",
          "pairs, 2k reads), then the median over the rounds is taken."))
  rows <- list()
  for (case in iteration_cases(quick)) {
    n <- as.integer(case$n)
    p <- as.integer(case$p)
    plan <- iteration_plan(as.numeric(n) * p)
    X <- .Call(h$bench_matrix, n, p, 1L)
    y <- rowSums(X[, seq_len(min(5L, p)), drop = FALSE]) +
      0.5 * stats::rnorm(n)
    lambda <- 0.1 * lambda_max(X, y)
    s <- session_create()
    session_set_data(s, X, y)
    fit_k <- fit_1 <- pair <- read <- numeric(0)
    iters <- integer(0)
    for (round in seq_len(plan$rounds)) {
      fit_1 <- c(fit_1, time_once(function()
        session_fit(s, lambda, max_iter = 1L, tol = 1e-300)))
      t0 <- now()
      f <- session_fit(s, lambda, max_iter = plan$k, tol = 1e-300)
      fit_k <- c(fit_k, now() - t0)
      iters <- c(iters, f$iterations)
      # The products see the coefficients' own pattern of zeros: a BLAS may
      # skip the columns that a zero coefficient multiplies.
      if (round == 1) z <- f$beta
      # k pairs and 2k reads back to back, as long as the fit itself: on a
      # busy machine a short measurement often escapes preemption that a
      # long one pays, so the three are timed over the same span
      pair <- c(pair, sum(.Call(h$bench_gemv_pair, X, z, y, plan$k)) / plan$k)
      read <- c(read, sum(.Call(h$bench_stream, X, 2L * plan$k)) / plan$k)
    }
    k <- min(iters)
    per_iter <- (stats::median(fit_k) - stats::median(fit_1)) / (k - 1)
    floor2 <- stats::median(read)
    pair_t <- stats::median(pair)
    rows[[length(rows) + 1]] <- data.frame(
      X = case$size, shape = case$shape,
      n = n, p = p, k = k,
      kovra_ms = ms(per_iter), dgemv_pair_ms = ms(pair_t),
      floor_ms = ms(floor2),
      kovra_per_blas = ratio(per_iter / pair_t),
      kovra_per_floor = ratio(per_iter / floor2),
      read_GB_s = sprintf("%.1f", 16 * as.numeric(n) * p / floor2 / 1e9))
    session_destroy(s)
    rm(X, s)
    invisible(gc(verbose = FALSE))
  }
  print_table(do.call(rbind, rows),
              if (!is.null(out_dir)) file.path(out_dir, "iteration.csv"))
}
