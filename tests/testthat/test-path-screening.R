# The screened path must give the solution of the full problem: it is
# compared with the path fitted on all columns, with the optimality
# conditions and with glmnet. Fits run to a tight tol so that differences
# between the two paths are the screening's, not the solver's.

# Seeded designs: independent columns, or columns sharing one common factor
# (`rho` is the correlation between any two), with a sparse truth.
screening_data <- function(n, p, seed, rho = 0, k = 5L) {
  withr_seed(seed, {
    z <- rnorm(n)
    X <- sqrt(1 - rho) * matrix(rnorm(n * p), n, p) + sqrt(rho) * z
    beta <- c(rep_len(c(2, -1.5, 1), k), rep(0, p - k))
    y <- drop(X %*% beta) + rnorm(n)
    list(X = X, y = y)
  })
}

# |x_j' r| / (n lambda s_j) at the fit, per column and penalty: 1 on the
# boundary of the conditions, which is where a coefficient may be zero in
# one exact solution and tiny in another.
boundary_ratio <- function(X, y, fit) {
  n <- nrow(X)
  s <- if (fit$standardize) apply(X, 2, sd_n) else rep(1, ncol(X))
  b <- as.matrix(fit$beta)
  r <- y - rep(fit$a0, each = n) - X %*% b
  abs(crossprod(X, r)) / n / outer(s, fit$lambda)
}

test_that("screened and full paths give the same solutions", {
  cases <- list(
    list(name = "wide", n = 60, p = 300, rho = 0, ratio = 0.05,
         intercept = TRUE, standardize = TRUE),
    list(name = "tall", n = 400, p = 60, rho = 0, ratio = 0.05,
         intercept = FALSE, standardize = FALSE),
    # FISTA on all columns is slow here, hence the shorter path.
    list(name = "correlated", n = 80, p = 120, rho = 0.5, ratio = 0.1,
         intercept = TRUE, standardize = FALSE)
  )
  for (case in cases) {
    data <- screening_data(case$n, case$p, seed = 100 + case$p, rho = case$rho)
    fit_both <- function(screen) {
      kovra(data$X, data$y, nlambda = 20, lambda_min_ratio = case$ratio,
            intercept = case$intercept, standardize = case$standardize,
            tol = 1e-12, max_iter = 1e6, screen = screen)
    }
    full <- fit_both(FALSE)
    screened <- fit_both(TRUE)
    label <- case$name
    expect_identical(screened$lambda, full$lambda, label = label)
    expect_null(full$screening, label = label)
    # The working sets were smaller than the design: the comparison is not
    # between two fits on all columns.
    expect_lt(min(screened$screening$columns), case$p, label = label)

    expect_equal(screened$objective, full$objective, tolerance = 1e-9,
                 label = label)
    a <- as.matrix(screened$beta)
    b <- as.matrix(full$beta)
    scale <- pmax(apply(abs(b), 2, max), 1e-3)
    expect_lt(max(abs(a - b) / rep(scale, each = nrow(b))), 1e-6, label = label)
    expect_equal(screened$a0, full$a0, tolerance = 1e-6, label = label)
    # Zero in one and not in the other only on the boundary.
    differ <- (a == 0) != (b == 0)
    ratio <- boundary_ratio(data$X, data$y, full)
    expect_true(all(abs(ratio[differ] - 1) < 1e-6), label = label)

    for (k in seq_along(screened$lambda)) {
      kkt <- path_kkt(data$X, data$y, screened$a0[k], a[, k],
                      screened$lambda[k], case$intercept, case$standardize)
      expect_lt(kkt[["kkt"]], 1e-7 * screened$lambda[k], label = label)
    }
  }
})

test_that("a wide screened path agrees with glmnet", {
  skip_if_not_installed("glmnet")
  data <- screening_data(50, 400, seed = 7)
  fit <- kovra(data$X, data$y, nlambda = 25, lambda_min_ratio = 0.05,
               tol = 1e-13, max_iter = 1e6, screen = TRUE)
  ref <- glmnet::glmnet(data$X, data$y, lambda = fit$lambda, thresh = 1e-20,
                        maxit = 1e7)
  expect_equal(unname(fit$a0), unname(ref$a0), tolerance = 1e-6)
  b <- as.matrix(ref$beta)
  scale <- pmax(apply(abs(b), 2, max), 1e-3)
  expect_lt(max(abs(as.matrix(fit$beta) - b) / rep(scale, each = nrow(b))), 1e-6)
  # The objective on the original scale, glmnet's penalty included.
  objective <- function(a0, beta) {
    s <- apply(data$X, 2, sd_n)
    r <- data$y - rep(a0, each = nrow(data$X)) - data$X %*% beta
    colSums(r^2) / (2 * nrow(data$X)) + fit$lambda * colSums(abs(beta) * s)
  }
  expect_equal(unname(objective(fit$a0, as.matrix(fit$beta))),
               unname(objective(ref$a0, b)), tolerance = 1e-9)
})

test_that("the check adds a column the strong rule leaves out", {
  # Orthogonal building blocks make the correlations exact. x1 and x2 are
  # uncorrelated; x3 is correlated 0.7 with each, so once both are in the
  # model |x3' r| / n grows 1.4 times as fast as lambda falls, faster than
  # the strong rule allows for. Its correlation with y is zero, so at the
  # second penalty the rule leaves it out; yet it is non-zero there. The
  # decoys, correlated with x1 alone, score above x3 at the start, so the
  # padding of the working set takes them and not x3.
  n <- 100
  p <- 40
  q <- withr_seed(3, qr.Q(qr(matrix(rnorm(n * p), n, p)))) * sqrt(n)
  X <- q
  X[, 3] <- 0.7 * q[, 1] + 0.7 * q[, 2] + sqrt(0.02) * q[, 3]
  X[, 4:6] <- 0.6 * q[, 1] + 0.8 * q[, 4:6]
  y <- 10 * (X[, 1] + X[, 2] - 1.4 * X[, 3])
  lmax <- max(abs(crossprod(X, y))) / n
  lambda <- c(1, 0.55) * lmax
  fit_both <- function(screen) {
    kovra(X, y, lambda = lambda, intercept = FALSE, standardize = FALSE,
          tol = 1e-13, max_iter = 1e6, screen = screen)
  }
  full <- fit_both(FALSE)
  screened <- fit_both(TRUE)
  # The rule, from the solution at lambda_max (zero): x3 fails it ...
  score <- abs(drop(crossprod(X, y))) / n
  expect_lt(score[3], 2 * lambda[2] - lambda[1])
  # ... but the solution at the second penalty has it.
  expect_true(full$beta[3, 2] != 0)
  expect_true(screened$beta[3, 2] != 0)
  expect_identical(screened$screening$refits, c(0L, 1L))
  expect_gte(screened$screening$violators[2], 1L)
  expect_lt(screened$screening$columns[1], p)
  expect_equal(as.matrix(screened$beta), as.matrix(full$beta), tolerance = 1e-8)
  kkt <- path_kkt(X, y, 0, as.matrix(screened$beta)[, 2], lambda[2],
                  FALSE, FALSE)
  expect_lt(kkt[["kkt"]], 1e-8 * lambda[2])
})

test_that("penalties above lambda_max and constant columns need no fit", {
  data <- screening_data(30, 80, seed = 5)
  X <- data$X
  X[, c(2, 40)] <- 3
  # Standardised columns have |x_j' r| / n <= sd(y) < 100.
  fit <- kovra(X, data$y, lambda = c(200, 100, 0.3), screen = TRUE,
               tol = 1e-12)
  expect_identical(fit$iterations[1:2], c(0L, 0L))
  expect_identical(fit$df[1:2], c(0L, 0L))
  expect_equal(unname(fit$a0[1:2]), rep(mean(data$y), 2))
  expect_true(all(fit$beta[c(2, 40), ] == 0))
  expect_gt(fit$df[3], 0L)
  full <- kovra(X, data$y, lambda = fit$lambda, screen = FALSE, tol = 1e-12)
  expect_equal(fit$objective, full$objective, tolerance = 1e-9)
})

test_that("screen is a flag, by default on from 50 columns", {
  data <- screening_data(30, 60, seed = 6)
  expect_error_message(kovra(data$X, data$y, screen = NA),
                       "'screen' must be TRUE or FALSE, not NA")
  expect_error_message(kovra(data$X, data$y, screen = "yes"),
                       "'screen' must be TRUE or FALSE, not \"yes\"")
  expect_true(kovra(data$X, data$y, nlambda = 3)$screen)
  expect_false(kovra(data$X[, 1:49], data$y, nlambda = 3)$screen)
})

test_that("an interrupted screened path leaves no session alive", {
  data <- screening_data(40, 120, seed = 8)
  sessions <- list()
  on_fit <- function(session) {
    sessions[[length(sessions) + 1L]] <<- session
    if (length(sessions) == 4L) signalCondition(interrupt_condition())
  }
  caught <- with_traced("session_fit", "session", on_fit, tryCatch(
    kovra(data$X, data$y, nlambda = 10, screen = TRUE),
    interrupt = function(cnd) "interrupted"))
  expect_identical(caught, "interrupted")
  expect_output(print(sessions[[4]]), "<kovra session: destroyed>", fixed = TRUE)
  expect_identical(getOption("matprod", "default"), "default")
})
