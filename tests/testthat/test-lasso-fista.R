# The one-shot fit: the result list, the conversions and refusals of the
# registered routine, worked examples and agreement with independent optima.

diag_X <- diag(c(3, 1))
diag_y <- c(3, 1)

test_that("a fit returns exactly the five named elements, plain vectors only", {
  prob <- simulate_lasso(30, 4, seed = 1)
  for (fit in list(native_fit(prob$X, prob$y, 0.1),
                   lasso_fista(prob$X, prob$y, 0.1))) {
    expect_identical(names(fit),
                     c("beta", "iterations", "objective", "converged", "cuda"))
    expect_identical(names(attributes(fit)), "names")
    expect_type(fit, "list")
    expect_type(fit$beta, "double")
    expect_length(fit$beta, 4L)
    expect_null(attributes(fit$beta))
    expect_type(fit$iterations, "integer")
    expect_length(fit$iterations, 1L)
    expect_type(fit$objective, "double")
    expect_length(fit$objective, 1L)
    expect_identical(fit$converged, TRUE)
    expect_identical(fit$cuda, FALSE)
  }
})

test_that("a fit stopped by the iteration limit is returned quietly", {
  prob <- simulate_lasso(40, 10, seed = 2)
  lambda <- lambda_max(prob$X, prob$y) / 50
  expect_no_warning(fit <- native_fit(prob$X, prob$y, lambda, 3L, 1e-10))
  expect_identical(fit$converged, FALSE)
  expect_identical(fit$iterations, 3L)
  # The objective belongs to the returned (last) iterate.
  expect_equal(fit$objective, lasso_objective(prob$X, prob$y, fit$beta, lambda),
               tolerance = 1e-12)
  expect_no_warning(fit <- lasso_fista(prob$X, prob$y, lambda, 3L, 1e-10))
  expect_identical(fit$converged, FALSE)
  expect_identical(fit$iterations, 3L)
})

test_that("integer and logical inputs give the fit of the equal doubles", {
  set.seed(3)
  Xi <- matrix(sample(-3:3, 60, replace = TRUE), 15, 4)
  Xl <- matrix(sample(c(TRUE, FALSE), 60, replace = TRUE), 15, 4)
  yi <- sample(-5:5, 15, replace = TRUE)
  for (X in list(Xi, Xl)) {
    Xd <- X
    storage.mode(Xd) <- "double"
    reference <- native_fit(Xd, as.double(yi), 0.2)
    expect_identical(native_fit(X, yi, 0.2), reference)
    expect_identical(native_fit(X, yi > 0, 0.2),
                     native_fit(Xd, as.double(yi > 0), 0.2))
    expect_identical(lasso_fista(X, yi, 0.2), reference)
  }
})

test_that("hand-worked problems give their known fits", {
  cases <- list(
    # First iterate (8/9, 0) already optimal; the second confirms it.
    list(X = diag_X, y = diag_y, lambda = 0.5, max_iter = 1000L, tol = 1e-8,
         beta = c(8 / 9, 0), iterations = 2L, converged = TRUE,
         objective = 13 / 18),
    # One gradient step with step 1/L lands on least squares for p = 1.
    list(X = matrix(c(1, 2)), y = c(1, 1), lambda = 0, max_iter = 1L,
         tol = 1e-8, beta = 0.6, iterations = 1L, converged = FALSE,
         objective = 0.05),
    # lambda above max |X'y| / n: all zero at once.
    list(X = diag_X, y = diag_y, lambda = 4.6, max_iter = 1000L, tol = 1e-8,
         beta = c(0, 0), iterations = 1L, converged = TRUE, objective = 2.5),
    # X = 0 has no curvature; the floor on L keeps beta at zero.
    list(X = matrix(0, 3, 2), y = c(1, 2, 2), lambda = 0.1, max_iter = 50L,
         tol = 1e-8, beta = c(0, 0), iterations = 1L, converged = TRUE,
         objective = 9 / 6),
    # tol above 1 passes the first relative change, whatever it is.
    list(X = diag_X, y = diag_y, lambda = 0, max_iter = 1000L, tol = 1.5,
         beta = c(1, 1 / 9), iterations = 1L, converged = TRUE,
         objective = 16 / 81),
    # Non-finite penalties are not refused: every coefficient thresholds to 0.
    list(X = diag_X, y = diag_y, lambda = NaN, max_iter = 1000L, tol = 1e-8,
         beta = c(0, 0), iterations = 1L, converged = TRUE, objective = NaN),
    list(X = diag_X, y = diag_y, lambda = Inf, max_iter = 1000L, tol = 1e-8,
         beta = c(0, 0), iterations = 1L, converged = TRUE, objective = NaN)
  )
  for (case in cases) {
    fit <- native_fit(case$X, case$y, case$lambda, case$max_iter, case$tol)
    label <- sprintf("lambda = %g, max_iter = %d", case$lambda, case$max_iter)
    expect_equal(fit$beta, case$beta, tolerance = 1e-14, label = label)
    expect_identical(fit$iterations, case$iterations, label = label)
    expect_identical(fit$converged, case$converged, label = label)
    expect_equal(fit$objective, case$objective, tolerance = 1e-14,
                 label = label)
    # Thresholded coefficients are +0, never -0.
    expect_identical(1 / fit$beta[fit$beta == 0],
                     rep(Inf, sum(fit$beta == 0)), label = label)
  }

  # Without a penalty the iterates approach the least-squares solution (1, 1).
  fit <- native_fit(diag_X, diag_y, 0, 100000L, 1e-13)
  expect_true(fit$converged)
  expect_equal(fit$beta, c(1, 1), tolerance = 1e-10)
  expect_lt(fit$objective, 1e-20)
})

test_that("the fit reaches the lasso optimum on random problems", {
  cases <- data.frame(
    seed = c(11, 12, 13, 14),
    n = c(60L, 100L, 25L, 40L),
    p = c(12L, 30L, 40L, 8L),
    fraction = c(0.5, 0.1, 0.2, 0.02)
  )
  for (i in seq_len(nrow(cases))) {
    prob <- simulate_lasso(cases$n[i], cases$p[i], seed = cases$seed[i])
    lambda <- cases$fraction[i] * lambda_max(prob$X, prob$y)
    label <- sprintf("seed %d (%d x %d)", cases$seed[i], cases$n[i],
                     cases$p[i])
    fit <- lasso_fista(prob$X, prob$y, lambda, max_iter = 1000000L,
                       tol = 1e-12)
    expect_true(fit$converged, label = label)
    expect_lt(kkt_violation(prob$X, prob$y, fit$beta, lambda), 1e-7,
              label = label)
    expect_equal(fit$objective,
                 lasso_objective(prob$X, prob$y, fit$beta, lambda),
                 tolerance = 1e-12, label = label)
    expect_gt(sum(fit$beta != 0), 0, label = label)
  }
})

test_that("the fit agrees with glmnet on the same objective", {
  skip_if_not_installed("glmnet")
  cases <- data.frame(
    seed = c(21, 22, 23),
    n = c(60L, 100L, 30L),
    p = c(12L, 30L, 50L),
    fraction = c(0.3, 0.05, 0.1)
  )
  for (i in seq_len(nrow(cases))) {
    prob <- simulate_lasso(cases$n[i], cases$p[i], seed = cases$seed[i])
    lambda <- cases$fraction[i] * lambda_max(prob$X, prob$y)
    label <- sprintf("seed %d (%d x %d)", cases$seed[i], cases$n[i],
                     cases$p[i])
    fit <- lasso_fista(prob$X, prob$y, lambda, max_iter = 1000000L,
                       tol = 1e-12)
    # glmnet minimises the same RSS / (2n) + lambda ||b||_1 without an
    # intercept or standardisation.
    ref <- glmnet::glmnet(prob$X, prob$y, lambda = lambda, intercept = FALSE,
                          standardize = FALSE, thresh = 1e-14)
    ref_beta <- as.numeric(as.matrix(ref$beta))
    expect_equal(fit$beta, ref_beta, tolerance = 1e-6, label = label)
    expect_equal(fit$objective,
                 lasso_objective(prob$X, prob$y, ref_beta, lambda),
                 tolerance = 1e-9, label = label)
    expect_lte(fit$objective,
               lasso_objective(prob$X, prob$y, ref_beta, lambda) + 1e-10,
               label = label)
  }
})

test_that("malformed arguments are refused by the conversions", {
  X <- diag_X
  y <- diag_y
  single <- "Expecting a single value: [extent=%d]."
  incompatible <- "Not compatible with requested type: [type=%s; target=%s]."
  cases <- list(
    list(args = list(X, y, c(1, 2), 10L, 1e-7), msg = sprintf(single, 2L)),
    list(args = list(X, y, NULL, 10L, 1e-7), msg = sprintf(single, 0L)),
    list(args = list(X, y, 1, 1:2, 1e-7), msg = sprintf(single, 2L)),
    list(args = list(X, y, 1, NULL, 1e-7), msg = sprintf(single, 0L)),
    list(args = list(X, y, 1, 10L, c(1e-7, 1e-8)), msg = sprintf(single, 2L)),
    list(args = list(X, y, 1, 10L, NULL), msg = sprintf(single, 0L)),
    list(args = list(X, y, "1", 10L, 1e-7),
         msg = sprintf(incompatible, "character", "double")),
    list(args = list(X, y, 1, "10", 1e-7),
         msg = sprintf(incompatible, "character", "integer")),
    list(args = list(X, y, 1, 10L, "1e-7"),
         msg = sprintf(incompatible, "character", "double")),
    list(args = list(X, c("3", "1"), 1, 10L, 1e-7),
         msg = sprintf(incompatible, "character", "double")),
    list(args = list(as.data.frame(X), y, 1, 10L, 1e-7),
         msg = sprintf(incompatible, "list", "double")),
    list(args = list(c(3, 0, 0, 1), y, 1, 10L, 1e-7), msg = "Not a matrix.",
         class = "Rcpp::not_a_matrix")
  )
  for (case in cases) {
    class <- if (is.null(case$class)) "Rcpp::not_compatible" else case$class
    expect_native_error(do.call(native_fit, case$args), case$msg, class)
  }
})

test_that("scalars of other types are coerced as R coerces them", {
  prob <- simulate_lasso(40, 10, seed = 4)
  X <- prob$X
  y <- prob$y
  expect_identical(native_fit(X, y, 1L), native_fit(X, y, 1))
  expect_identical(native_fit(X, y, 100L), native_fit(X, y, 100))
  expect_identical(native_fit(X, y, 0.01, TRUE, 1e-12)$iterations, 1L)
  fit <- native_fit(X, y, 0.01, 2.9, 1e-12)
  expect_identical(fit$iterations, 2L)
  expect_identical(fit, native_fit(X, y, 0.01, 2L, 1e-12))
  expect_identical(native_fit(X, y, 0.01, 50L, 1L),
                   native_fit(X, y, 0.01, 50L, 1))
})

test_that("arguments the solver rejects give its status as an error", {
  X <- diag_X
  y <- diag_y
  refused <- list(
    list(X = matrix(numeric(0), 2, 0), y = y),
    list(X = matrix(numeric(0), 0, 2), y = numeric(0)),
    list(lambda = -1),
    list(max_iter = 0L),
    list(max_iter = -5L),
    list(max_iter = NA_integer_),
    list(max_iter = NA),
    list(tol = 0),
    list(tol = -1e-7),
    list(tol = NA_real_),
    list(tol = NaN)
  )
  for (case in refused) {
    args <- modifyList(list(X = X, y = y, lambda = 0.5, max_iter = 100L,
                            tol = 1e-8), case)
    expect_native_error(do.call(native_fit, args),
                        "kovra_lasso_fista failed (code 1)")
  }
})

test_that("after a failed call the next one behaves normally", {
  reference <- native_fit(diag_X, diag_y, 0.5, 1000L, 1e-8)
  failing <- list(
    function() native_fit(diag_X, diag_y, -1),
    function() native_fit(diag_X, diag_y, "a"),
    function() native_fit(1:4, diag_y, 1),
    function() native_fit(diag_X, 1:3, 1)
  )
  set.seed(5)
  expected_draws <- runif(3)
  set.seed(5)
  for (fail in failing) {
    expect_error(fail())
    expect_identical(native_fit(diag_X, diag_y, 0.5, 1000L, 1e-8), reference)
  }
  # The routines neither draw from nor disturb R's random-number stream.
  expect_identical(runif(3), expected_draws)
})

test_that("a response whose length differs from nrow(X) is refused", {
  prob <- simulate_lasso(20, 3, seed = 6)
  for (m in c(19L, 21L, 1L)) {
    y <- rep_len(prob$y, m)
    msg <- sprintf(
      "'y' has %d values but 'X' has 20 rows; give one response value per row of 'X'",
      m)
    expect_native_error(native_fit(prob$X, y, 0.1), msg)
    # The R function refuses it itself, before any native code runs.
    err <- expect_error(lasso_fista(prob$X, y, 0.1), msg, fixed = TRUE)
    expect_false(inherits(err, "C++Error"))
  }
})

test_that("non-finite data reach the solver unrefused through .Call", {
  X <- diag_X
  X[1, 2] <- NA
  expect_no_error(fit <- native_fit(X, diag_y, 0.5, 20L))
  expect_length(fit$beta, 2L)
  expect_no_error(native_fit(diag_X, c(Inf, 1), 0.5, 20L))
})
