# Cross-validation of the lasso path.

test_that("cross-validated error agrees with cv.glmnet on the same folds", {
  skip_if_not_installed("glmnet")
  data <- path_data(90, 12, seed = 31)
  foldid <- rep_len(1:5, 90)
  foldid[1:7] <- 5L                  # unequal folds: the weights matter
  for (intercept in c(TRUE, FALSE)) {
    cv <- cv_kovra(data$X, data$y, foldid = foldid, nlambda = 25,
                   intercept = intercept, tol = 1e-11, max_iter = 1e5)
    ref <- glmnet::cv.glmnet(data$X, data$y, foldid = foldid, lambda = cv$lambda,
                             intercept = intercept, thresh = 1e-20)
    expect_equal(cv$cvm, ref$cvm, tolerance = 1e-6)
    expect_equal(cv$cvsd, ref$cvsd, tolerance = 1e-5)
    expect_identical(cv$lambda_min, ref$lambda.min)
    expect_identical(cv$lambda_1se, ref$lambda.1se)
    expect_identical(cv$nfolds, 5L)
  }
})

test_that("the chosen penalties follow from the error curve", {
  data <- path_data(60, 8, seed = 32)
  set.seed(1)
  cv <- cv_kovra(data$X, data$y, nfolds = 6, nlambda = 30)
  i_min <- which(cv$lambda == cv$lambda_min)
  i_1se <- which(cv$lambda == cv$lambda_1se)
  expect_identical(cv$cvm[i_min], min(cv$cvm))
  expect_identical(unname(cv$index), c(i_min, i_1se))
  expect_lte(i_1se, i_min)
  expect_lte(cv$cvm[i_1se], cv$cvm[i_min] + cv$cvsd[i_min])
  if (i_1se > 1L) {
    expect_gt(cv$cvm[i_1se - 1L], cv$cvm[i_min] + cv$cvsd[i_min])
  }
  expect_identical(cv$nzero, cv$fit$df)
  expect_identical(cv$lambda, cv$fit$lambda)
})

test_that("folds are drawn reproducibly under set.seed, balanced in size", {
  data <- path_data(53, 5, seed = 33)
  set.seed(7)
  a <- cv_kovra(data$X, data$y, nfolds = 4, nlambda = 10)
  set.seed(7)
  b <- cv_kovra(data$X, data$y, nfolds = 4, nlambda = 10)
  set.seed(8)
  c <- cv_kovra(data$X, data$y, nfolds = 4, nlambda = 10)
  expect_identical(a$foldid, b$foldid)
  expect_identical(a$cvm, b$cvm)
  expect_false(identical(a$foldid, c$foldid))
  expect_identical(sort(as.vector(table(a$foldid))), c(13L, 13L, 13L, 14L))
})

test_that("coef and predict use lambda_1se by default, or lambda_min", {
  data <- path_data(60, 8, seed = 34)
  set.seed(2)
  cv <- cv_kovra(data$X, data$y, nfolds = 5, nlambda = 20)
  expect_identical(coef(cv), coef(cv$fit, lambda = cv$lambda_1se))
  expect_identical(coef(cv, lambda = "lambda_min"), coef(cv$fit, lambda = cv$lambda_min))
  expect_identical(coef(cv, lambda = 0.2), coef(cv$fit, lambda = 0.2))
  newx <- data$X[1:3, ]
  expect_identical(predict(cv, newx), predict(cv$fit, newx, lambda = cv$lambda_1se))
  expect_identical(predict(cv, newx, lambda = "lambda_min"),
                   predict(cv$fit, newx, lambda = cv$lambda_min))
  expect_identical(predict(cv, type = "nonzero"),
                   predict(cv$fit, lambda = cv$lambda_1se, type = "nonzero"))
  expect_error_message(coef(cv, lambda = "lambda.min"),
                       "'lambda' must be \"lambda_1se\", \"lambda_min\" or numbers, not \"lambda.min\"")
})

test_that("print shows the two chosen models", {
  data <- path_data(60, 8, seed = 34)
  set.seed(2)
  cv <- cv_kovra(data$X, data$y, nfolds = 5, nlambda = 20)
  out <- capture.output(print(cv))
  expect_match(out, "Measure: mean squared error, 5-fold cross-validation",
               all = FALSE, fixed = TRUE)
  expect_match(out, "^ +Lambda +Index +Measure +SE +Nonzero$", all = FALSE)
  expect_match(out, sprintf("^min +%s +%d ", format(signif(cv$lambda_min, 4)),
                            cv$index[["min"]]), all = FALSE)
  expect_match(out, sprintf("^1se +%s +%d ", format(signif(cv$lambda_1se, 4)),
                            cv$index[["1se"]]), all = FALSE)
})

test_that("bad fold arguments are refused", {
  X <- matrix(as.double(1:40), 10, 4) + sin(1:40)
  y <- as.double(1:10)
  cases <- list(
    list(quote(cv_kovra(X, y, nfolds = 1)),
         "'nfolds' must be a single whole number >= 2, not 1"),
    list(quote(cv_kovra(X, y, nfolds = 11)),
         "'nfolds' is 11 but 'X' has only 10 rows; use at most one fold per row"),
    list(quote(cv_kovra(X, y, foldid = rep(1:2, 4))),
         "'foldid' has 8 values but 'X' has 10 rows; give one fold per row"),
    list(quote(cv_kovra(X, y, foldid = rep(1, 10))),
         "'foldid' must name at least two folds"),
    list(quote(cv_kovra(X, y, foldid = rep(c(1, 2.5), 5))),
         "'foldid' must be a vector of whole numbers, not a double vector of length 10"),
    list(quote(cv_kovra(X, y, progress = "no")),
         "'progress' must be TRUE or FALSE, not \"no\""),
    list(quote(cv_kovra(X, y[-1])),
         "'y' has 9 values but 'X' has 10 rows; give one response value per row of 'X'"),
    list(quote(cv_kovra(X, y, nfolds = 2, lambda = -1)),
         "'lambda' has 1 negative value (the first, -1, at position 1); penalties must be >= 0")
  )
  for (case in cases) expect_error_message(eval(case[[1]]), case[[2]])
})

test_that("fits that stall in the folds give one warning for all folds", {
  data <- path_data(40, 5, seed = 35)
  warnings <- list()
  withCallingHandlers(
    cv_kovra(data$X, data$y, foldid = rep_len(1:4, 40), lambda = c(0.5, 0.1),
             max_iter = 1L),
    warning = function(w) {
      warnings[[length(warnings) + 1L]] <<- conditionMessage(w)
      invokeRestart("muffleWarning")
    })
  expect_identical(warnings, list(
    "the fit stopped at max_iter = 1 without converging for 2 of 2 penalties (lambda = 0.5, 0.1); raise 'max_iter' or loosen 'tol'",
    "in 4 of 4 folds some fits stopped at max_iter = 1 without converging; raise 'max_iter' or loosen 'tol'"))
})

test_that("interrupting cross-validation leaves no session alive", {
  data <- path_data(40, 5, seed = 36)
  sessions <- list()
  fits <- 0L
  on_fit <- function() {
    fits <<- fits + 1L
    # The full-data path has 10 fits; stop inside the second fold.
    if (fits == 25L) signalCondition(interrupt_condition())
  }
  caught <- with_traced("session_create", character(), function() NULL,
    on_exit = function(handle) sessions[[length(sessions) + 1L]] <<- handle,
    with_traced("session_fit", character(), on_fit, tryCatch(
      cv_kovra(data$X, data$y, nfolds = 4, nlambda = 10),
      interrupt = function(cnd) "interrupted")))
  expect_identical(caught, "interrupted")
  expect_length(sessions, 3L)
  for (s in sessions) {
    expect_output(print(s), "<kovra session: destroyed>", fixed = TRUE)
  }
})

test_that("no progress bar outside an interactive session", {
  data <- path_data(40, 5, seed = 37)
  expect_silent(cv_kovra(data$X, data$y, nfolds = 3, nlambda = 5))
})
