# Methods of a fitted path: coefficients, predictions, printing, summary and
# plots.

path_fixture <- function() {
  data <- path_data(60, 6, seed = 21)
  data$fit <- kovra(data$X, data$y, nlambda = 20, tol = 1e-10)
  data
}

test_that("coef at penalties of the path gives the stored fits, intercept first", {
  data <- path_fixture()
  fit <- data$fit
  cf <- coef(fit)
  expect_s4_class(cf, "dgCMatrix")
  expect_identical(rownames(cf), c("(Intercept)", colnames(data$X)))
  expect_identical(dim(cf), c(7L, 20L))
  at <- coef(fit, lambda = fit$lambda[c(9, 3)])
  expect_identical(unname(as.matrix(at)[1, ]), unname(fit$a0[c(9, 3)]))
  expect_identical(unname(as.matrix(at)[-1, ]), unname(as.matrix(fit$beta)[, c(9, 3)]))
})

test_that("between penalties coefficients are interpolated linearly in lambda", {
  data <- path_fixture()
  fit <- data$fit
  full <- as.matrix(coef(fit))
  # A quarter of the way from the 5th penalty down to the 6th.
  s <- 0.75 * fit$lambda[5] + 0.25 * fit$lambda[6]
  expect_equal(as.vector(coef(fit, lambda = s)),
               0.75 * full[, 5] + 0.25 * full[, 6], tolerance = 1e-14,
               ignore_attr = TRUE)
  # Beyond the ends: the fit at the nearest end.
  ends <- as.matrix(coef(fit, lambda = c(10 * fit$lambda[1], fit$lambda[20] / 10)))
  expect_identical(unname(ends), unname(full[, c(1, 20)]))
  expect_identical(ends[1, 1], mean(data$y))
})

test_that("interpolation agrees with glmnet's on the same path", {
  skip_if_not_installed("glmnet")
  data <- path_fixture()
  fit <- data$fit
  ref <- glmnet::glmnet(data$X, data$y, lambda = fit$lambda, thresh = 1e-20)
  s <- c(sqrt(fit$lambda[2] * fit$lambda[3]), 0.3 * fit$lambda[10] + 0.7 * fit$lambda[11])
  ours <- as.matrix(coef(fit, lambda = s))
  theirs <- as.matrix(coef(ref, s = s))
  expect_equal(unname(ours), unname(theirs), tolerance = 1e-5)
})

test_that("exact = TRUE refits at the penalty, from warm starts, given the data", {
  data <- path_fixture()
  fit <- data$fit
  s <- sqrt(fit$lambda[6] * fit$lambda[7])
  exact <- coef(fit, lambda = s, exact = TRUE, X = data$X, y = data$y)
  cf <- as.matrix(exact)[, 1]
  kkt <- path_kkt(data$X, data$y, cf[1], cf[-1], s, TRUE, TRUE)
  expect_lt(kkt[["kkt"]], 1e-6 * s)
  expect_lt(kkt[["mean_residual"]], 1e-8)
  # The refit walks the path down to s: the fits before it are warm-started.
  warm <- logical()
  lambdas <- numeric()
  with_traced("session_fit", c("lambda", "warm_start"),
              function(l, w) {
                lambdas <<- c(lambdas, l)
                warm <<- c(warm, w)
              },
              coef(fit, lambda = s, exact = TRUE, X = data$X, y = data$y))
  expect_identical(lambdas, c(fit$lambda[1:6], s))
  expect_true(all(warm))
  # At penalties of the path nothing is refitted and no data are needed.
  expect_identical(coef(fit, lambda = fit$lambda[4], exact = TRUE),
                   coef(fit, lambda = fit$lambda[4]))
  expect_equal(predict(fit, data$X, lambda = s, exact = TRUE, X = data$X, y = data$y),
               data$X %*% cf[-1] + cf[1], ignore_attr = TRUE, tolerance = 1e-12)
})

test_that("exact refits refuse missing or different data", {
  data <- path_fixture()
  fit <- data$fit
  s <- sqrt(fit$lambda[6] * fit$lambda[7])
  shifted_y <- data$y + 1
  # Same mean, different spread.
  swapped_y <- data$y
  swapped_y[1:2] <- mean(data$y[1:2]) + c(-1, 1) * 3 * sd(data$y)
  different <- paste0(
    "'X' and 'y' are not the data the model was fitted on (the means or ",
    "scales of their columns, or the mean or spread of the response, ",
    "differ); exact = TRUE needs the data of the fit")
  cases <- list(
    list(quote(coef(fit, lambda = s, exact = TRUE)),
         paste0("exact = TRUE refits the model at penalties that are not on the ",
                "path and needs the data it was fitted on: give them as 'X' and 'y'")),
    list(quote(coef(fit, lambda = s, exact = TRUE, X = data$X[-1, ], y = data$y[-1])),
         paste0("'X' has 59 rows and 6 columns but the model was fitted on 60 rows ",
                "and 6 columns; exact = TRUE needs the data of the fit")),
    list(quote(coef(fit, lambda = s, exact = TRUE, X = data$X, y = shifted_y)),
         different),
    list(quote(coef(fit, lambda = s, exact = TRUE, X = data$X, y = swapped_y)),
         different),
    list(quote(coef(fit, lambda = s, exact = TRUE, X = data$X * 2, y = data$y)),
         different),
    list(quote(coef(fit, lambda = -1)),
         "'lambda' has 1 negative value (the first, -1, at position 1); penalties must be >= 0"),
    list(quote(coef(fit, lambda = 1, exact = NA)),
         "'exact' must be TRUE or FALSE, not NA")
  )
  for (case in cases) expect_error_message(eval(case[[1]]), case[[2]])
})

test_that("predictions are the intercept plus the linear predictor", {
  data <- path_data(80, 4, seed = 22, rho = 0)
  fit <- kovra(data$X, data$y, lambda = c(1, 0), tol = 1e-13, max_iter = 1e5)
  newx <- data$X[1:5, ]
  pred <- predict(fit, newx)
  expect_identical(dim(pred), c(5L, 2L))
  expect_identical(colnames(pred), c("1", "0"))
  # At lambda = 0, least squares; at lambda = 1 the same linear form.
  ols <- lm(data$y ~ data$X)
  expect_equal(pred[, 2], unname(fitted(ols)[1:5]), tolerance = 1e-8)
  cf <- as.matrix(coef(fit, lambda = 1))[, 1]
  expect_equal(pred[, 1], drop(cf[1] + newx %*% cf[-1]), tolerance = 1e-12)
  expect_identical(predict(fit, newx, type = "coefficients"), coef(fit))
})

test_that("newx columns are matched by name, else by position", {
  data <- path_fixture()
  fit <- data$fit
  newx <- data$X[1:4, ]
  base <- predict(fit, newx, lambda = 0.1)
  shuffled <- as.data.frame(newx[, c(6, 2, 4, 1, 3, 5)])
  shuffled$extra <- 1
  expect_identical(predict(fit, shuffled, lambda = 0.1), base)
  unnamed_fit <- kovra(unname(data$X), data$y, nlambda = 20, tol = 1e-10)
  expect_equal(predict(unnamed_fit, newx, lambda = 0.1), base, tolerance = 1e-12)
  cases <- list(
    list(quote(predict(fit, newx[, -2], lambda = 0.1)),
         "'newx' lacks 1 of the columns the model was fitted on: 'x02'"),
    list(quote(predict(fit, unname(newx[, -2]), lambda = 0.1)),
         "'newx' has 5 columns but the model was fitted on 6; give the same predictors in the same order"),
    list(quote(predict(fit, newx[1, ], lambda = 0.1)),
         "'newx' must be a numeric matrix, not a double vector; convert it with as.matrix()"),
    list(quote(predict(fit, data.frame(x01 = "a"))),
         "'newx' is a data frame with 1 non-numeric column: 'x01' (character); convert it to numbers (for example with model.matrix()) or drop it"),
    list(quote(predict(fit, type = "response")),
         "predict(type = \"response\") needs 'newx', the predictors to predict for")
  )
  for (case in cases) expect_error_message(eval(case[[1]]), case[[2]])
})

test_that("type = 'nonzero' lists the non-zero coefficients per penalty", {
  data <- path_fixture()
  fit <- data$fit
  nz <- predict(fit, lambda = fit$lambda[c(1, 4, 20)], type = "nonzero")
  expect_length(nz, 3L)
  expect_identical(nz[[1]], stats::setNames(integer(), character()))
  beta <- as.matrix(fit$beta)
  expect_identical(unname(nz[[2]]), unname(which(beta[, 4] != 0)))
  expect_identical(names(nz[[3]]), colnames(data$X)[beta[, 20] != 0])
})

test_that("print shows non-zeros, deviance explained and lambda per fit", {
  data <- path_fixture()
  out <- capture.output(print(data$fit))
  expect_match(out[2], "^Call: kovra\\(X = data\\$X")
  expect_match(out[4], "^ +Nonzero +%Dev +Lambda$")
  expect_length(out, 4L + 20L)
  first <- strsplit(trimws(out[5]), " +")[[1]]
  expect_identical(first, c("1", "0", "0.00", format(signif(data$fit$lambda[1], 4))))
  # At lambda_max the zero solution is found in the first iteration.
  stalled <- suppressWarnings(kovra(data$X, data$y, nlambda = 3, max_iter = 1L))
  expect_match(capture.output(print(stalled)),
               "2 of 3 fits stopped at max_iter = 1 without converging",
               all = FALSE, fixed = TRUE)
})

test_that("summary orders predictors by entry into the path", {
  data <- path_fixture()
  s <- summary(data$fit)
  expect_s3_class(s, "summary.kovra")
  # With standardised columns the first to enter is the one most
  # correlated with y, at the second penalty.
  expect_identical(s$entry$variable[1],
                   colnames(data$X)[which.max(abs(cor(data$X, data$y)))])
  expect_identical(s$entry$enters_at[1], data$fit$lambda[2])
  expect_false(is.unsorted(rev(s$entry$enters_at), na.rm = TRUE))
  out <- capture.output(print(s))
  expect_match(out, "Lasso path: 60 observations, 6 predictors; intercept TRUE, standardize TRUE",
               all = FALSE, fixed = TRUE)
  expect_match(out, "every fit converged", all = FALSE, fixed = TRUE)
})

test_that("plots of a path and of cross-validation write PNG files", {
  data <- path_fixture()
  fit <- data$fit
  set.seed(3)
  cv <- cv_kovra(data$X, data$y, nfolds = 4, nlambda = 15)
  with_zero <- kovra(data$X, data$y, lambda = c(1, 0.1, 0))
  draws <- list(
    lambda = function() plot(fit),
    norm = function() plot(fit, xvar = "norm"),
    labelled = function() plot(fit, label = TRUE, main = "path"),
    zero_lambda = function() plot(with_zero),
    cv = function() plot(cv, main = "cross-validation")
  )
  for (name in names(draws)) {
    file <- png_of(draws[[name]])
    expect_gt(file.size(file), 1000, label = paste("PNG of", name))
  }
  expect_error_message(plot(kovra(data$X, data$y, lambda = 0)),
                       "every penalty of the path is 0, so there is no log(lambda) to plot; use xvar = \"norm\"")
})
