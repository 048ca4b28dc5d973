# The lasso path: preparation of the data, the penalty sequence, the fits
# along it, and the checks in front of it.

test_that("the path agrees with glmnet with and without intercept and standardisation", {
  skip_if_not_installed("glmnet")
  tall <- path_data(100, 20, seed = 11)
  # A constant column, which both fits must leave at zero even without an
  # intercept, where it is not zero after preparation.
  tall$X[, 7] <- 2.5
  wide <- path_data(50, 100, seed = 12)
  cases <- expand.grid(intercept = c(TRUE, FALSE), standardize = c(TRUE, FALSE),
                       shape = c("tall", "wide"), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    case <- cases[i, ]
    data <- if (case$shape == "tall") tall else wide
    label <- sprintf("%s, intercept = %s, standardize = %s", case$shape,
                     case$intercept, case$standardize)
    fit <- kovra(data$X, data$y, nlambda = 30,
                 lambda_min_ratio = if (case$shape == "wide") 0.05 else 1e-3,
                 intercept = case$intercept, standardize = case$standardize,
                 tol = 1e-11, max_iter = 100000L)
    # glmnet's own sequence for the same settings starts at the same
    # lambda_max and is spaced the same way (it may stop early).
    own <- glmnet::glmnet(data$X, data$y, nlambda = 30,
                          lambda.min.ratio = if (case$shape == "wide") 0.05 else 1e-3,
                          intercept = case$intercept,
                          standardize = case$standardize)$lambda
    expect_equal(fit$lambda[seq_along(own)], own, tolerance = 1e-10,
                 label = paste("lambda sequence,", label))
    ref <- glmnet::glmnet(data$X, data$y, lambda = fit$lambda,
                          intercept = case$intercept,
                          standardize = case$standardize,
                          thresh = 1e-20, maxit = 1e7)
    ours <- as.matrix(fit$beta)
    theirs <- as.matrix(ref$beta)
    nonzero <- theirs != 0
    both <- nonzero & ours != 0
    rel <- abs(ours - theirs)[both] / abs(theirs[both])
    expect_lt(max(rel), 1e-4, label = paste("relative coefficient error,", label))
    expect_equal(unname(fit$a0), unname(ref$a0), tolerance = 1e-6,
                 label = paste("intercepts,", label))
    expect_equal(fit$dev_ratio, ref$dev.ratio, tolerance = 1e-6,
                 label = paste("deviance explained,", label))
    # Zero patterns agree except where a predictor is at its entry point:
    # |x_j' r| / n within 1e-6 of lambda s_j at glmnet's solution.
    scale <- if (case$standardize) apply(data$X, 2, sd_n) else rep(1, ncol(data$X))
    for (j in seq_along(fit$lambda)) {
      r <- data$y - ref$a0[j] - drop(data$X %*% theirs[, j])
      grad <- abs(drop(crossprod(data$X, r))) / nrow(data$X)
      tie <- abs(grad - fit$lambda[j] * scale) <= 1e-6 * fit$lambda[j] * scale
      differ <- (ours[, j] != 0) != nonzero[, j]
      expect_false(any(differ & !tie),
                   label = sprintf("zero pattern at lambda %d, %s", j, label))
    }
    if (case$shape == "tall") {
      expect_true(all(fit$beta[7, ] == 0), label = paste("constant column,", label))
    }
  }
})

test_that("every fit of the path satisfies the lasso's optimality conditions", {
  data <- path_data(60, 8, seed = 3)
  for (intercept in c(TRUE, FALSE)) {
    for (standardize in c(TRUE, FALSE)) {
      fit <- kovra(data$X, data$y, nlambda = 15, intercept = intercept,
                   standardize = standardize, tol = 1e-12, max_iter = 1e5)
      beta <- as.matrix(fit$beta)
      for (j in seq_along(fit$lambda)) {
        kkt <- path_kkt(data$X, data$y, fit$a0[j], beta[, j], fit$lambda[j],
                        intercept, standardize)
        expect_lt(kkt[["kkt"]], 1e-9 * fit$lambda[1])
        expect_lt(kkt[["mean_residual"]], 1e-8)
      }
    }
  }
})

test_that("at lambda = 0 the fit is least squares, with lm's R-squared", {
  data <- path_data(80, 4, seed = 5, rho = 0)
  for (intercept in c(TRUE, FALSE)) {
    fit <- kovra(data$X, data$y, lambda = 0, intercept = intercept,
                 tol = 1e-13, max_iter = 1e5)
    ols <- if (intercept) lm(data$y ~ data$X) else lm(data$y ~ data$X - 1)
    expect_equal(unname(c(if (intercept) fit$a0, as.matrix(fit$beta))),
                 unname(coef(ols)), tolerance = 1e-8)
    expect_equal(fit$dev_ratio, summary(ols)$r.squared, tolerance = 1e-10)
  }
})

test_that("the generated sequence starts where the solution stops being zero", {
  data <- path_data(40, 6, seed = 8)
  xs <- scale(data$X, scale = apply(data$X, 2, sd_n))
  lmax <- max(abs(crossprod(xs, data$y - mean(data$y)))) / 40
  fit <- kovra(data$X, data$y, nlambda = 12, lambda_min_ratio = 0.02)
  expect_equal(fit$lambda[1], lmax, tolerance = 1e-12)
  expect_equal(fit$lambda[12], 0.02 * lmax, tolerance = 1e-12)
  expect_equal(diff(log(fit$lambda)), rep(log(0.02) / 11, 11), tolerance = 1e-10)
  expect_identical(fit$df[1], 0L)
  expect_identical(unname(fit$a0[1]), mean(data$y))
  expect_identical(fit$dev_ratio[1], 0)
  below <- kovra(data$X, data$y, lambda = lmax * (1 - 1e-4), tol = 1e-12)
  expect_identical(below$df, 1L)
})

test_that("the default smallest penalty depends on the shape of X", {
  cases <- list(list(n = 30, p = 10, ratio = 1e-4), list(n = 10, p = 30, ratio = 0.01))
  for (case in cases) {
    data <- path_data(case$n, case$p, seed = 2, k = 2)
    # Only the sequence matters here, not the fits.
    fit <- suppressWarnings(kovra(data$X, data$y, nlambda = 5, max_iter = 1L),
                            classes = "kovra_not_converged")
    expect_equal(fit$lambda[5] / fit$lambda[1], case$ratio, tolerance = 1e-12)
  }
})

test_that("given penalties are sorted decreasing, without duplicates", {
  data <- path_data(30, 4, seed = 1)
  fit <- kovra(data$X, data$y, lambda = c(0.1, 1, 0.5, 1))
  expect_identical(fit$lambda, c(1, 0.5, 0.1))
  expect_identical(dim(fit$beta), c(4L, 3L))
  expect_identical(names(fit$a0), c("1", "0.5", "0.1"))
})

test_that("coefficients are a named sparse matrix; data frames fit as matrices", {
  data <- path_data(30, 5, seed = 4)
  fit <- kovra(data$X, data$y, nlambda = 10)
  expect_s4_class(fit$beta, "dgCMatrix")
  expect_identical(rownames(fit$beta), colnames(data$X))
  expect_identical(fit$df, as.integer(unname(Matrix::colSums(fit$beta != 0))))
  from_frame <- kovra(as.data.frame(data$X), data$y, nlambda = 10)
  expect_identical(from_frame$beta, fit$beta)
  unnamed <- kovra(unname(data$X), data$y, nlambda = 10)
  expect_identical(rownames(unnamed$beta), paste0("V", 1:5))
  logical_x <- kovra(data.frame(a = data$X[, 1], b = data$X[, 2] > 0), data$y,
                     lambda = 0.1)
  expect_identical(rownames(logical_x$beta), c("a", "b"))
})

test_that("constant columns get coefficient 0 and leave the rest unchanged", {
  data <- path_data(50, 4, seed = 6)
  # 0.1 is not exact in binary: the centred column is rounding noise that
  # standardising would blow up if the column were not recognised.
  with_constant <- cbind(data$X[, 1:2], k = 0.1, data$X[, 3:4])
  for (intercept in c(TRUE, FALSE)) {
    for (standardize in c(TRUE, FALSE)) {
      lambda <- c(0.5, 0.05)
      fit <- kovra(with_constant, data$y, lambda = lambda, intercept = intercept,
                   standardize = standardize, tol = 1e-12)
      without <- kovra(data$X, data$y, lambda = lambda, intercept = intercept,
                       standardize = standardize, tol = 1e-12)
      expect_true(all(fit$beta["k", ] == 0))
      expect_equal(as.matrix(fit$beta)[-3, ], as.matrix(without$beta),
                   tolerance = 1e-9)
      expect_equal(fit$a0, without$a0, tolerance = 1e-9)
    }
  }
})

test_that("a path is fitted in one session with one load and warm starts", {
  data <- path_data(40, 5, seed = 7)
  created <- 0L
  loaded <- 0L
  warm <- logical()
  with_traced("session_create", character(), function() created <<- created + 1L,
    with_traced("session_set_data", character(), function() loaded <<- loaded + 1L,
      with_traced("session_fit", "warm_start", function(w) warm <<- c(warm, w),
                  kovra(data$X, data$y, nlambda = 8))))
  expect_identical(created, 1L)
  expect_identical(loaded, 1L)
  expect_identical(warm, rep(TRUE, 8))
})

test_that("an interrupted path leaves no session alive", {
  data <- path_data(40, 5, seed = 7)
  sessions <- list()
  on_fit <- function(session) {
    sessions[[length(sessions) + 1L]] <<- session
    if (length(sessions) == 3L) signalCondition(interrupt_condition())
  }
  caught <- with_traced("session_fit", "session", on_fit, tryCatch(
    kovra(data$X, data$y, nlambda = 8),
    interrupt = function(cnd) "interrupted"))
  expect_identical(caught, "interrupted")
  expect_length(sessions, 3L)
  expect_output(print(sessions[[3]]), "<kovra session: destroyed>", fixed = TRUE)
})

test_that("fits that reach max_iter give one warning naming their penalties", {
  data <- path_data(40, 5, seed = 9)
  warnings <- list()
  fit <- withCallingHandlers(
    kovra(data$X, data$y, lambda = c(0.5, 0.2, 0.1), max_iter = 1L),
    warning = function(w) {
      warnings[[length(warnings) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
  expect_length(warnings, 1L)
  expect_s3_class(warnings[[1]], "kovra_not_converged")
  expect_identical(conditionMessage(warnings[[1]]), paste0(
    "the fit stopped at max_iter = 1 without converging for 3 of 3 penalties ",
    "(lambda = 0.5, 0.2, 0.1); raise 'max_iter' or loosen 'tol'"))
  expect_identical(fit$converged, rep(FALSE, 3))
  expect_identical(fit$iterations, rep(1L, 3))
  many <- tryCatch(kovra(data$X, data$y, nlambda = 20, max_iter = 1L),
                   kovra_not_converged = conditionMessage)
  expect_match(many, "for 19 of 20 penalties \\(lambda = [0-9., ]+, \\.\\.\\. \\(11 more\\)\\)")
})

test_that("bad inputs are refused with a message naming the problem", {
  X <- matrix(as.double(1:30), 10, 3)
  y <- as.double(1:10)
  with_na <- X
  with_na[c(3, 15)] <- c(NA, NaN)
  inf_y <- y
  inf_y[4] <- Inf
  cases <- list(
    list(quote(kovra(list(1, 2), y)),
         "'X' must be a numeric matrix, not a list; convert it with as.matrix()"),
    list(quote(kovra(as.double(1:10), y)),
         "'X' must be a numeric matrix, not a double vector; convert it with as.matrix()"),
    list(quote(kovra(matrix(letters[1:20], 10), y)),
         "'X' must be a numeric matrix, not a character matrix"),
    list(quote(kovra(data.frame(a = 1:10, f = factor(1:10), s = letters[1:10]), y)),
         paste0("'X' is a data frame with 2 non-numeric columns: 'f' (factor), ",
                "'s' (character); convert them to numbers (for example with ",
                "model.matrix()) or drop them")),
    list(quote(kovra(Matrix::Matrix(X, sparse = TRUE), y)),
         "'X' must be a numeric matrix, not a dgCMatrix object; convert it with as.matrix()"),
    list(quote(kovra(with_na, y)),
         "'X' has 2 missing or infinite values (the first at row 3, column 1); remove or impute them before fitting"),
    list(quote(kovra(X, inf_y)),
         "'y' has 1 missing or infinite value (the first at position 4); remove or impute them before fitting"),
    list(quote(kovra(X, y[-1])),
         "'y' has 9 values but 'X' has 10 rows; give one response value per row of 'X'"),
    list(quote(kovra(X, letters[1:10])),
         "'y' must be a numeric vector, not a character vector"),
    list(quote(kovra(X[0, ], y[0])),
         "'X' has 0 rows and 3 columns; it needs at least one of each"),
    list(quote(kovra(X[, 0], y)),
         "'X' has 10 rows and 0 columns; it needs at least one of each"),
    list(quote(kovra(X, y, lambda = c(1, -0.1))),
         "'lambda' has 1 negative value (the first, -0.1, at position 2); penalties must be >= 0"),
    list(quote(kovra(X, y, lambda = c(NA, 1, Inf))),
         "'lambda' has 2 missing or infinite values (the first at position 1); penalties must be finite numbers >= 0"),
    list(quote(kovra(X, y, lambda = "1")),
         "'lambda' must be a vector of finite numbers >= 0, not \"1\""),
    list(quote(kovra(X, y, lambda = numeric())),
         "'lambda' must be a vector of finite numbers >= 0, not a double vector of length 0"),
    list(quote(kovra(X, y, nlambda = 0)),
         "'nlambda' must be a single whole number >= 1, not 0"),
    list(quote(kovra(X, y, lambda_min_ratio = 1)),
         "'lambda_min_ratio' must be a single number between 0 and 1 (exclusive), not 1"),
    list(quote(kovra(X, y, intercept = NA)),
         "'intercept' must be TRUE or FALSE, not NA"),
    list(quote(kovra(X, y, standardize = "yes")),
         "'standardize' must be TRUE or FALSE, not \"yes\""),
    list(quote(kovra(X, y, max_iter = 0)),
         "'max_iter' must be a single whole number between 1 and 2147483647, not 0"),
    list(quote(kovra(X, y, tol = -1)),
         "'tol' must be a single number > 0, not -1"),
    list(quote(kovra(X, rep(3, 10))),
         paste0("every coefficient is zero at every penalty: after centring 'y' ",
                "is constant or no column of 'X' varies with it, so no sequence ",
                "of penalties can be built; give 'lambda' values to fit anyway"))
  )
  for (case in cases) {
    expect_error_message(eval(case[[1]]), case[[2]])
  }
})

test_that("a constant response still fits at given penalties", {
  fit <- kovra(matrix(rnorm(20), 10), rep(3, 10), lambda = c(1, 0))
  expect_identical(fit$df, c(0L, 0L))
  expect_identical(unname(fit$a0), c(3, 3))
  expect_identical(fit$dev_ratio, c(NA_real_, NA_real_))
})
