# The path fitted on a working set of columns instead of all of them.
#
# On a wide design most columns stay at zero along most of the path, yet a
# FISTA iteration on the full matrix pays for every one of them twice. Here
# each penalty is fitted on a session loaded with only a working set of
# columns, and the optimality (KKT) conditions of the full problem are then
# checked over all columns: outside the set the coefficients are zero, which
# is optimal exactly when |x_j' r| / n <= lambda there. A column that breaks
# this (a violator) joins the set and the penalty is fitted again, until no
# column breaks it; the coefficients, padded with zeros, then solve the full
# problem as closely as the fit solved the smaller one. The set only decides
# the cost, never the answer.
#
# What makes a set cheap:
#   * A load copies the set's columns and runs the session's eigenvalue
#     estimate (a hundred passes over them), and the fit after it starts
#     from zero, since a session cannot be given a starting point. A fit on
#     an unchanged set starts from the previous solution and needs only a
#     few iterations. So the set is kept as long as it holds the solution:
#     it is reloaded only when the check finds violators, not merely because
#     the sequential strong rule (Tibshirani et al., 2012) would now keep
#     more columns.
#   * When it is reloaded it takes every column that was ever non-zero, the
#     violators and the strong set, |x_j' r| / n >= 2 lambda - lambda_prev,
#     plus some padding: the columns with the largest |x_j' r| outside, as
#     the likeliest to enter next.
#   * The check needs |x_j' r| for every column outside the set, a pass over
#     all of X; kkt_checker() below skips the columns that a cheap bound
#     already clears.

# Fit `lambda` (decreasing) on the prepared data by working sets. Returns
# what fit_path() returns, plus `screening`: for each penalty the number of
# columns fitted on, the fits repeated because the check found violators
# and the violators found; and the number of loads over the path.
#
# Each repeated fit takes in the columns that broke the conditions; a
# penalty gets at most `max_rounds` of them, after which the set becomes
# every column, where there is nothing left to check. So a path of k
# penalties makes at most k (max_rounds + 1) fits.
fit_path_screened <- function(prep, lambda, max_iter, tol, growth = 1.2,
                              max_rounds = 10L) {
  x <- prep$x
  y <- prep$y
  n <- nrow(x)
  p <- ncol(x)
  usable <- !prep$constant
  k <- length(lambda)
  b <- matrix(0, p, k)
  rss <- objective <- numeric(k)
  iterations <- columns <- refits <- found <- integer(k)
  converged <- logical(k)
  loads <- 0L

  # The products below are R's; under its default setting each one first
  # scans both operands for NaN, which costs as much as the product of a
  # vector with a matrix. The prepared data are finite, so the BLAS can be
  # called directly.
  if (identical(getOption("matprod", "default"), "default")) {
    old <- options(matprod = "blas")
    on.exit(options(old), add = TRUE)
  }
  session <- session_create()
  on.exit(session_destroy(session), add = TRUE)
  in_set <- logical(p)
  xs <- NULL
  # Load the session with the columns marked in `in_set`; its next fit
  # starts from zero.
  load_set <- function() {
    xs <<- x[, in_set, drop = FALSE]
    session_set_data(session, xs, y)
    loads <<- loads + 1L
  }
  # Columns that were ever non-zero or violated the conditions: a reloaded
  # set keeps them, with the strong set of the penalty at hand.
  ever <- logical(p)
  check <- kkt_checker(x, y, usable)
  lambda_prev <- check$lambda_max

  for (i in seq_len(k)) {
    lam <- lambda[i]
    rounds <- 0L
    spent <- 0L
    violators <- logical(p)
    repeat {
      # The session is (re)loaded only at the start and when the check
      # found violators. The strong set is then computed from the exact
      # scores at the latest residual: that of the fit that found them.
      if (!any(in_set) || rounds > 0L) {
        if (rounds > 0L) check$refresh(r)
        score <- check$score()
        strong <- usable & score >= 2 * lam - lambda_prev
        need <- ever | strong | violators
        if (rounds >= max_rounds) need <- usable
        if (any(need & !in_set)) {
          in_set <- widen_set(need, score, usable, growth)
          load_set()
        }
      }
      if (!any(in_set)) {
        # Nothing can be non-zero yet: the solution is zero, no fit needed.
        beta <- numeric(0)
        fit <- list(iterations = 0L, converged = TRUE,
                    objective = sum(y^2) / (2 * n))
        r <- y
      } else {
        fit <- session_fit(session, lam, warm_start = TRUE,
                           max_iter = max_iter, tol = tol)
        beta <- fit$beta
        r <- y - fitted_values(xs, beta)
      }
      spent <- spent + fit$iterations
      if (all(in_set | !usable)) break  # the full problem: nothing to check
      grad_set <- if (any(in_set)) drop(crossprod(xs, r)) / n else numeric(0)
      # The fit is only as good as its tolerance, and its largest violation
      # of the conditions inside the set measures how far it is off. A
      # column outside is a violator only when it breaks its condition by
      # more than that (and by more than a relative 1e-8, well above the
      # rounding of the products): the result then meets the conditions of
      # the full problem as closely as the fit met those of the set, and a
      # column whose optimum is zero is not added, at the price of a reload,
      # merely because the fit had not quite converged.
      slack <- max(set_violation(grad_set, beta, lam), 1e-8 * lam)
      violators <- check$violators(r, in_set, grad_set, lam + slack)
      if (!any(violators)) break
      rounds <- rounds + 1L
      found[i] <- found[i] + sum(violators)
      ever <- ever | violators
    }
    b[in_set, i] <- beta
    ever[in_set] <- ever[in_set] | beta != 0
    rss[i] <- sum(r^2)
    iterations[i] <- spent
    objective[i] <- fit$objective
    converged[i] <- fit$converged
    columns[i] <- sum(in_set)
    refits[i] <- rounds
    # Above lambda_max the solution is that at lambda_max.
    lambda_prev <- min(lam, check$lambda_max)
  }
  list(b = b, rss = rss, iterations = iterations, objective = objective,
       converged = converged,
       screening = list(columns = columns, refits = refits,
                        violators = found, loads = loads))
}

# The optimality check over all columns, without a product over all of X at
# every fit. For a residual r and an earlier one r0,
#   |x_j' r| <= |x_j' r0| + ||x_j|| ||r - r0||
# so a column whose |x_j' r0| / n is well below lambda stays below it while
# the residual moves little, as it does from one penalty to the next. Each
# column keeps |x_j' r0| / n for the last residual r0 it was computed at
# (one of a few kept residuals); only the columns this bound cannot clear
# are multiplied out, all of X once most of them are.
#
# `score()` gives, per column, an upper bound on |x_j' r| / n at the last
# residual checked: exact for the columns multiplied out at it, the bound
# for the others (the strong rule and the choice of padding use it).
kkt_checker <- function(x, y, usable, max_kept = 8L) {
  n <- nrow(x)
  p <- ncol(x)
  # ||x_j|| / n, with room for the rounding of the products.
  reach <- sqrt(column_sums_of_squares(x)) / n * (1 + 1e-10)
  kept <- list()
  ref <- integer(p)
  at_ref <- numeric(p)
  current <- numeric(p)
  refresh <- function(r) {
    if (length(kept) == 1L && identical(kept[[1L]], r)) return(invisible())
    kept <<- list(r)
    ref[] <<- 1L
    at_ref <<- abs(drop(crossprod(x, r))) / n
    at_ref[!usable] <<- 0
    current <<- at_ref
  }
  refresh(y)
  list(
    lambda_max = max(at_ref),
    score = function() current,
    refresh = refresh,
    violators = function(r, in_set, grad_set, threshold) {
      moved <- vapply(kept, function(r0) sqrt(sum((r - r0)^2)), numeric(1))
      current <<- at_ref + reach * moved[ref]
      current[!usable] <<- 0
      current[in_set] <<- abs(grad_set)
      unsure <- which(!in_set & current > threshold)
      if (length(unsure) > p / 2 || length(kept) >= max_kept) {
        refresh(r)
        current[in_set] <<- abs(grad_set)
      } else if (length(unsure)) {
        kept[[length(kept) + 1L]] <<- r
        exact <- abs(drop(crossprod(x[, unsure, drop = FALSE], r))) / n
        at_ref[unsure] <<- exact
        ref[unsure] <<- length(kept)
        current[unsure] <<- exact
      }
      !in_set & current > threshold
    })
}

# The working set that must hold the columns of `need`: those, and as many
# more of the usable columns with the largest `score` as make it `growth`
# times the size of `need`, so that the next penalties can likely be fitted
# without another reload. Once that is half of the usable columns, all of
# them: the set then never changes again and needs no check.
widen_set <- function(need, score, usable, growth) {
  target <- ceiling(growth * sum(need))
  if (target >= sum(usable) / 2) return(usable | need)
  extra <- target - sum(need)
  if (extra > 0) {
    candidates <- which(usable & !need)
    pick <- candidates[order(score[candidates], decreasing = TRUE)[seq_len(extra)]]
    need[pick] <- TRUE
  }
  need
}

# The largest violation of the optimality conditions on the working set:
# |g_j - lambda sign(beta_j)| where beta_j is non-zero, the excess of |g_j|
# over lambda where it is zero.
set_violation <- function(grad, beta, lambda) {
  active <- beta != 0
  max(abs(grad[active] - lambda * sign(beta[active])),
      abs(grad[!active]) - lambda, 0)
}

# X beta from the columns whose coefficient is non-zero: a copy of those
# columns is cheaper than a product over all of them only when they are few.
fitted_values <- function(x, beta) {
  nz <- beta != 0
  if (!any(nz)) return(0)
  if (sum(nz) > length(nz) / 2) return(drop(x %*% beta))
  drop(x[, nz, drop = FALSE] %*% beta[nz])
}

# colSums(x^2) a block of columns at a time: x^2 at once would allocate a
# second matrix the size of x.
column_sums_of_squares <- function(x) {
  p <- ncol(x)
  out <- numeric(p)
  width <- max(1L, 65536L %/% nrow(x))
  for (first in seq(1L, p, by = width)) {
    j <- first:min(p, first + width - 1L)
    block <- x[, j, drop = FALSE]
    out[j] <- colSums(block * block)
  }
  out
}
