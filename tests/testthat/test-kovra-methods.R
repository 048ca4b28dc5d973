# Methods of a fitted path: coefficients, predictions, deviance, printing,
# summary, plots and the refusal of arguments they do not take.

path_fixture <- function() {
  data <- path_data(60, 6, seed = 21)
  data$fit <- kovra(data$X, data$y, nlambda = 20, thresh = 1e-10)
  data
}

test_that("coef at penalties of the path gives the stored fits, intercept first", {
  data <- path_fixture()
  fit <- data$fit
  cf <- coef(fit)
  expect_s4_class(cf, "dgCMatrix")
  k <- length(fit$lambda)
  expect_identical(dimnames(cf), list(c("(Intercept)", colnames(data$X)),
                                      paste0("s", seq_len(k) - 1L)))
  at <- coef(fit, s = fit$lambda[c(9, 3)])
  expect_identical(colnames(at), c("s1", "s2"))
  expect_equal(unname(as.matrix(at)[1, ]), unname(fit$a0[c(9, 3)]))
  expect_equal(unname(as.matrix(at)[-1, ]),
               unname(as.matrix(fit$beta)[, c(9, 3)]))
  named <- coef(fit, s = c(small = fit$lambda[k]))
  expect_identical(colnames(named), "small")
})

test_that("between penalties coefficients are interpolated as glmnet's are", {
  data <- path_fixture()
  fit <- data$fit
  full <- as.matrix(coef(fit))
  s <- 0.75 * fit$lambda[5] + 0.25 * fit$lambda[6]
  expect_equal(as.vector(coef(fit, s = s)),
               unname(0.75 * full[, 5] + 0.25 * full[, 6]), tolerance = 1e-14)
  k <- length(fit$lambda)
  ends <- as.matrix(coef(fit, s = c(10 * fit$lambda[1], fit$lambda[k] / 10)))
  expect_equal(unname(ends), unname(full[, c(1, k)]))
  skip_if_not_installed("glmnet")
  ref <- glmnet::glmnet(data$X, data$y, lambda = fit$lambda, thresh = 1e-14)
  s <- c(sqrt(fit$lambda[2] * fit$lambda[3]),
         0.3 * fit$lambda[10] + 0.7 * fit$lambda[11], 100, 0)
  expect_equal(unname(as.matrix(coef(fit, s = s))),
               unname(as.matrix(coef(ref, s = s))), tolerance = 1e-5)
})

test_that("exact = TRUE fits the penalty, given the data of the fit", {
  data <- path_fixture()
  fit <- data$fit
  s <- sqrt(fit$lambda[6] * fit$lambda[7])
  cf <- as.matrix(coef(fit, s = s, exact = TRUE, x = data$X, y = data$y))[, 1]
  kkt <- path_kkt(data$X, data$y, cf[1], cf[-1], s, TRUE, TRUE)
  expect_lt(kkt[["kkt"]], 1e-5 * s)
  # At penalties of the path nothing is refitted and no data are needed.
  expect_identical(coef(fit, s = fit$lambda[4], exact = TRUE),
                   coef(fit, s = fit$lambda[4]))
  expect_equal(predict(fit, data$X, s = s, exact = TRUE, x = data$X, y = data$y),
               data$X %*% cf[-1] + cf[1], ignore_attr = TRUE, tolerance = 1e-10)
  weights <- rep(1:2, 30)
  weighted <- kovra(data$X, data$y, weights = weights, nlambda = 10)
  offset <- data$X[, 1] / 10
  with_offset <- kovra(data$X, data$y, offset = offset, nlambda = 10)
  # The fingerprint is of the values: the same sums in another order, or
  # other values of the same sum, are other data.
  redo <- paste0("exact = TRUE refits the model on the data it was fitted ",
                 "on: give 'x', 'y'%s as in the original call")
  differs <- function(args, extra = "") {
    sprintf(paste0("%s %s not the data the model was fitted on (the values, ",
                   "or their order, differ); ", redo),
            paste(sprintf("'%s'", args), collapse = " and "),
            if (length(args) == 1L) "is" else "are", extra)
  }
  shuffled <- c(2:60, 1)
  swapped <- data$X
  swapped[1:2, ] <- swapped[2:1, ]
  same_sum <- weights
  same_sum[1:2] <- same_sum[2:1]
  cases <- list(
    list(quote(coef(fit, s = s, exact = TRUE, x = data$X,
                    y = data$y[shuffled])), differs("y")),
    list(quote(coef(fit, s = s, exact = TRUE, x = swapped, y = data$y)),
         differs("x")),
    list(quote(coef(fit, s = s, exact = TRUE, x = data$X[shuffled, ],
                    y = data$y[shuffled])), differs(c("x", "y"))),
    list(quote(coef(fit, s = s, exact = TRUE, x = data$X[, 6:1], y = data$y)),
         differs("x")),
    list(quote(coef(weighted, s = s, exact = TRUE, x = data$X, y = data$y,
                    weights = same_sum)), differs("weights", ", 'weights'")),
    list(quote(coef(with_offset, s = s, exact = TRUE, x = data$X, y = data$y,
                    offset = rev(offset))), differs("offset", ", 'offset'")),
    list(quote(coef(fit, s = s, exact = TRUE, x = data$X, y = data$y,
                    weights = weights)),
         "'weights' was given but the model was fitted without it; drop it"),
    list(quote(coef(fit, s = s, exact = TRUE)), paste0(
      "exact = TRUE fits the model at penalties that are not on the path and ",
      "needs the data it was fitted on: give 'x' and 'y' as in the original call")),
    list(quote(coef(weighted, s = s, exact = TRUE, x = data$X, y = data$y)), paste0(
      "exact = TRUE fits the model at penalties that are not on the path and ",
      "needs the data it was fitted on: give 'weights' as in the original call")),
    list(quote(coef(fit, s = s, exact = TRUE, x = data$X[-1, ], y = data$y[-1])),
         sprintf(paste0("'x' has 59 rows and 6 columns but the model was ",
                        "fitted on 60 rows and 6 columns; ", redo), "")),
    list(quote(coef(fit, s = s, exact = TRUE, x = data$X, y = data$y + 1)),
         differs("y")),
    list(quote(coef(fit, s = s, exact = TRUE, x = data$X * 2, y = data$y)),
         differs("x")),
    list(quote(coef(fit, s = -1)),
         "'s' has 1 negative value (the first, -1, at position 1); penalties must be >= 0"),
    list(quote(coef(fit, s = 1, exact = NA)),
         "'exact' must be TRUE or FALSE, not NA")
  )
  for (case in cases) expect_error_message(eval(case[[1]]), case[[2]])
  # The same values as a data frame or a sparse matrix are the same data.
  sparse <- Matrix::Matrix(data$X, sparse = TRUE)
  for (x in list(as.data.frame(data$X), sparse)) {
    expect_equal(coef(fit, s = s, exact = TRUE, x = x, y = data$y),
                 coef(fit, s = s, exact = TRUE, x = data$X, y = data$y))
  }
  expect_no_error(coef(weighted, s = s, exact = TRUE, x = data$X, y = data$y,
                       weights = weights))
  expect_no_error(coef(with_offset, s = s, exact = TRUE, x = data$X,
                       y = data$y, offset = offset))
})

test_that("predictions are the intercept plus the linear predictor, plus the offset", {
  data <- path_data(80, 4, seed = 22, rho = 0)
  fit <- kovra(data$X, data$y, lambda = c(1, 0.01), thresh = 1e-10)
  newx <- data$X[1:5, ]
  pred <- predict(fit, newx)
  expect_identical(dimnames(pred), list(NULL, c("s0", "s1")))
  cf <- as.matrix(coef(fit))
  expect_equal(pred, cbind(1, newx) %*% cf, ignore_attr = TRUE, tolerance = 1e-12)
  expect_identical(predict(fit, newx, type = "response"), pred)
  expect_identical(predict(fit, newx, type = "coefficients"), coef(fit))
  expect_equal(predict(fit, newx[1, ]), pred[1, , drop = FALSE],
               ignore_attr = TRUE)
  expect_equal(predict(fit, Matrix::Matrix(newx, sparse = TRUE)), pred)
  with_offset <- kovra(data$X, data$y, offset = data$X[, 1], lambda = 0.5)
  off_pred <- predict(with_offset, newx, newoffset = 1:5)
  cf <- as.matrix(coef(with_offset))
  expect_equal(drop(off_pred), drop(cbind(1, newx) %*% cf) + 1:5,
               tolerance = 1e-12)
  cases <- list(
    list(quote(predict(with_offset, newx)), paste0(
      "the model was fitted with an offset: give 'newoffset', the offset of ",
      "each row of 'newx'")),
    list(quote(predict(with_offset, newx, newoffset = 1:2)),
         "'newoffset' has 2 values but 'newx' has 5 rows; give one offset per row"),
    list(quote(predict(fit, newx, newoffset = 1:5)), paste0(
      "'newoffset' was given but the model was fitted without an offset; drop it")),
    list(quote(predict(fit, newx, type = "class")),
         "type = \"class\" is for binomial fits; this one is gaussian"),
    list(quote(predict(fit, type = "response")),
         "predict(type = \"response\") needs 'newx', the predictors to predict for"),
    list(quote(predict(fit, newx, type = "probability")),
         "'type' must be one of \"link\", \"response\", \"coefficients\", \"nonzero\", \"class\", not \"probability\"")
  )
  for (case in cases) expect_error_message(eval(case[[1]]), case[[2]])
})

test_that("binomial predictions give probabilities and classes as glmnet's", {
  skip_if_not_installed("MASS")
  skip_without_binomial()
  pima <- pima_data()
  fit <- kovra(pima$x, pima$y, family = "binomial", nlambda = 20,
               thresh = 1e-10)
  s <- fit$lambda[c(5, 15)]
  link <- predict(fit, pima$x, s = s)
  prob <- predict(fit, pima$x, s = s, type = "response")
  cls <- predict(fit, pima$x, s = s, type = "class")
  expect_equal(prob, 1 / (1 + exp(-link)))
  expect_identical(cls, array(ifelse(link > 0, "Yes", "No"), dim(link),
                              dimnames(link)))
  skip_if_not_installed("glmnet")
  ref <- glmnet::glmnet(pima$x, pima$y, family = "binomial", lambda = fit$lambda,
                        thresh = 1e-14)
  expect_equal(prob, predict(ref, pima$x, s = s, type = "response"),
               tolerance = 1e-5, ignore_attr = TRUE)
  expect_equal(deviance(fit), deviance(ref), tolerance = 1e-5)
})

test_that("newx columns are matched by name, else by position, never wrongly", {
  data <- path_fixture()
  fit <- data$fit
  newx <- data$X[1:4, ]
  base <- predict(fit, newx, s = 0.1)
  shuffled <- as.data.frame(newx[, c(6, 2, 4, 1, 3, 5)])
  shuffled$extra <- 1
  expect_identical(predict(fit, shuffled, s = 0.1), base)
  unnamed_fit <- kovra(unname(data$X), data$y, nlambda = 20, thresh = 1e-10)
  expect_equal(predict(unnamed_fit, newx, s = 0.1), base, tolerance = 1e-8)
  # Duplicated names: the fit's own layout is taken by position, any other
  # newx with duplicates is refused.
  dup_x <- data$X
  colnames(dup_x) <- c("a", "a", "b", "c", "d", "e")
  dup_fit <- suppressMessages(kovra(dup_x, data$y, nlambda = 20, thresh = 1e-10))
  expect_equal(predict(dup_fit, dup_x[1:4, ], s = 0.1), base, tolerance = 1e-8,
               ignore_attr = TRUE)
  renamed <- dup_x[1:4, ]
  colnames(renamed) <- c("a", "a.1", "b", "c", "d", "e")
  expect_equal(predict(dup_fit, renamed[, 6:1], s = 0.1), base,
               tolerance = 1e-8, ignore_attr = TRUE)
  swapped <- dup_x[1:4, c(2, 1, 3:6)]
  colnames(swapped) <- c("b", "a", "a", "c", "d", "e")
  cases <- list(
    list(quote(predict(fit, newx[, -2], s = 0.1)),
         "'newx' lacks 1 of the columns the model was fitted on: 'x02'"),
    list(quote(predict(fit, unname(newx[, -2]), s = 0.1)),
         "'newx' has 5 columns but the model was fitted on 6; give the same predictors in the same order"),
    list(quote(predict(dup_fit, swapped, s = 0.1)), paste0(
      "'newx' has duplicated column names ('a'), so its columns cannot be ",
      "matched to the model's by name; give unique names, or drop the names ",
      "to match by position")),
    list(quote(predict(fit, data.frame(x01 = "a"))),
         "'newx' is a data frame with 1 non-numeric column: 'x01' (character); convert it to numbers (for example with model.matrix()) or drop it")
  )
  for (case in cases) expect_error_message(eval(case[[1]]), case[[2]])
})

test_that("type = 'nonzero' gives glmnet's shapes for every pattern of counts", {
  skip_if_not_installed("glmnet")
  steps <- function(v, k) {
    m <- Matrix::Matrix(matrix(as.double(v), ncol = k), sparse = TRUE)
    colnames(m) <- paste0("s", seq_len(k))
    m
  }
  # Equal counts give a data frame (a column "which" when the count is 1),
  # unequal ones a list with NULL for an empty step, no non-zero at all a
  # list of NULLs; a single row has shapes of its own.
  patterns <- list(
    equal_counts = steps(c(1, 0, 2, 3, 0, 4), 2),
    one_each = steps(c(1, 0, 0, 0, 0, 2), 2),
    one_step_one = steps(c(0, 5, 0), 1),
    unequal = steps(c(1, 0, 0, 1, 2, 3), 2),
    empty_step = steps(c(0, 0, 0, 1, 2, 0), 2),
    all_zero = steps(rep(0, 6), 2),
    single_row = steps(c(1, 2), 2),
    single_row_gap = steps(c(0, 2), 2),
    single_row_zero = steps(0, 1)
  )
  for (id in names(patterns)) {
    expect_identical(kovra:::nonzero_steps(patterns[[id]]),
                     glmnet:::nonzeroCoef(patterns[[id]], bystep = TRUE),
                     label = id)
  }
  # Through predict(), on a kovra and a glmnet fit of the same path.
  data <- path_fixture()
  fit <- data$fit
  ref <- glmnet::glmnet(data$X, data$y, lambda = fit$lambda, thresh = 1e-14)
  k <- length(fit$lambda)
  for (s in list(NULL, fit$lambda[4], fit$lambda[c(2, k)],
                 fit$lambda[c(k - 1, k)], c(a = 100, b = 200))) {
    expect_identical(predict(fit, s = s, type = "nonzero"),
                     predict(ref, s = s, type = "nonzero"),
                     label = paste("s =", toString(signif(s %||% 0, 3))))
  }
})

test_that("poisson predictions give means with the offset, in glmnet's shapes", {
  skip_if_not_installed("MASS")
  ins <- insurance_data()
  fit <- kovra(ins$x, ins$y, family = "poisson", offset = ins$offset,
               nlambda = 20, thresh = 1e-10)
  s <- fit$lambda[c(3, 8, 12)]
  rows <- 1:7
  link <- predict(fit, ins$x[rows, ], s = s, newoffset = ins$offset[rows])
  mean <- predict(fit, ins$x[rows, ], s = s, newoffset = ins$offset[rows],
                  type = "response")
  cf <- as.matrix(coef(fit, s = s))
  expect_identical(dim(link), c(7L, 3L))
  expect_identical(dimnames(mean), dimnames(link))
  expect_equal(link, cbind(1, ins$x[rows, ]) %*% cf + ins$offset[rows],
               ignore_attr = TRUE)
  expect_equal(mean, exp(link))
  expect_identical(dim(predict(fit, s = s, type = "coefficients")),
                   c(ncol(ins$x) + 1L, 3L))
  expect_error_message(
    predict(fit, ins$x, s = s, type = "class", newoffset = ins$offset),
    "type = \"class\" is for binomial fits; this one is poisson")
  expect_error_message(
    predict(fit, ins$x, s = s, type = "response"),
    paste0("the model was fitted with an offset: give 'newoffset', the ",
           "offset of each row of 'newx'"))
  skip_if_not_installed("glmnet")
  ref <- glmnet::glmnet(ins$x, ins$y, family = "poisson", offset = ins$offset,
                        lambda = fit$lambda, thresh = 1e-14)
  expect_equal(mean, predict(ref, ins$x[rows, ], s = s, type = "response",
                             newoffset = ins$offset[rows]),
               tolerance = 1e-5, ignore_attr = TRUE)
  expect_equal(deviance(fit), deviance(ref), tolerance = 1e-5)
  expect_equal(fit$nulldev, ref$nulldev, tolerance = 1e-10)
  expect_identical(predict(fit, s = s, type = "nonzero"),
                   predict(ref, s = s, type = "nonzero"))
})

test_that("family() names the family as glmnet's does", {
  skip_if_not_installed("glmnet")
  data <- path_data(40, 3, seed = 23)
  event <- data$y > median(data$y)
  fits <- list(
    gaussian = list(kovra(data$X, data$y, nlambda = 3),
                    glmnet::glmnet(data$X, data$y, nlambda = 3)),
    binomial = list(kovra(data$X, event, family = "binomial", nlambda = 3),
                    glmnet::glmnet(data$X, event, family = "binomial",
                                   nlambda = 3)),
    poisson = list(kovra(data$X, round(abs(data$y)), family = "poisson",
                         nlambda = 3),
                   glmnet::glmnet(data$X, round(abs(data$y)),
                                  family = "poisson", nlambda = 3)))
  for (id in names(fits)) {
    expect_identical(family(fits[[id]][[1]]), family(fits[[id]][[2]]),
                     label = id)
  }
  set.seed(6)
  cv <- cv_kovra(data$X, event, family = "binomial", nfolds = 3, nlambda = 5)
  expect_identical(family(cv), c(lognet = "binomial"))
  expect_error_message(family(cv, link = "logit"),
                       "family() has no argument 'link'")
})

test_that("deviance is glmnet's, nobs the rows, fitted points to predict", {
  data <- path_fixture()
  fit <- data$fit
  rss <- colSums((data$y - predict(fit, data$X))^2)
  expect_equal(deviance(fit), unname(rss), tolerance = 1e-8)
  expect_identical(nobs(fit), 60L)
  expect_error(fitted(fit), "use predict(fit, newx = x", fixed = TRUE)
})

test_that("print shows Df, %Dev and Lambda per fit, and the certificate", {
  data <- path_fixture()
  out <- capture.output(print(data$fit))
  expect_match(out[2], "^Call: kovra\\(x = data\\$X")
  expect_match(out[4], "^ +Df +%Dev +Lambda$")
  first <- strsplit(trimws(out[5]), " +")[[1]]
  expect_identical(first[1:3], c("1", "0", "0.00"))
  expect_match(out[length(out)], sprintf(
    "^Certified: all %d penalties within a relative duality gap of 1e-10",
    length(data$fit$lambda)))
  stalled <- suppressWarnings(kovra(data$X, data$y, nlambda = 5, maxit = 1,
                                    thresh = 1e-12))
  if (!all(stalled$converged)) {
    expect_match(capture.output(print(stalled)), "^Not certified: [0-9]+ of 5",
                 all = FALSE)
  }
})

test_that("summary orders predictors by entry into the path", {
  data <- path_fixture()
  s <- summary(data$fit)
  expect_s3_class(s, "summary.kovra")
  expect_identical(s$entry$variable[1],
                   colnames(data$X)[which.max(abs(cor(data$X, data$y)))])
  expect_identical(s$entry$enters_at[1], data$fit$lambda[2])
  expect_false(is.unsorted(rev(s$entry$enters_at), na.rm = TRUE))
  out <- capture.output(print(s))
  expect_match(out, "Gaussian path (alpha = 1): 60 observations, 6 predictors; intercept TRUE, standardize TRUE",
               all = FALSE, fixed = TRUE)
  expect_match(out, sprintf("Certified: all %d penalties",
                            length(data$fit$lambda)), all = FALSE, fixed = TRUE)
})

test_that("plots of a path and of cross-validation write PNG files", {
  data <- path_fixture()
  fit <- data$fit
  set.seed(3)
  cv <- cv_kovra(data$X, data$y, nfolds = 4, nlambda = 15)
  with_zero <- kovra(data$X, data$y, lambda = c(1, 0.1, 0))
  draws <- list(
    norm = function() plot(fit),
    lambda = function() plot(fit, xvar = "lambda", label = TRUE),
    dev = function() plot(fit, xvar = "dev", col = "black", main = "path"),
    zero_lambda = function() plot(with_zero, xvar = "lambda"),
    cv = function() plot(cv, main = "cross-validation"),
    cv_sign = function() plot(cv, sign.lambda = -1)
  )
  for (name in names(draws)) {
    file <- png_of(draws[[name]])
    expect_gt(file.size(file), 1000, label = paste("PNG of", name))
  }
  expect_error_message(plot(kovra(data$X, data$y, lambda = 0), xvar = "lambda"),
                       "every penalty of the path is 0, so there is no log(lambda) to plot; use xvar = \"norm\"")
  expect_error_message(plot(cv, sign.lambda = 2),
                       "'sign.lambda' must be 1 or -1, not 2")
})

test_that("arguments a method does not take are errors that name them", {
  data <- path_fixture()
  fit <- data$fit
  set.seed(4)
  cv <- cv_kovra(data$X, data$y, nfolds = 3, nlambda = 5)
  calls <- list(
    list(quote(kovra(data$X, data$y, lambda_min_ratio = 0.1)),
         "kovra() has no argument 'lambda_min_ratio'; use 'lambda.min.ratio'"),
    list(quote(kovra(data$X, data$y, max_iter = 10, screen = TRUE)), paste0(
      "kovra() has no argument 'max_iter'; use 'maxit'\n",
      "kovra() has no argument 'screen'; columns are screened whenever it pays; drop the argument")),
    list(quote(kovra(X = data$X, data$y)),
         "kovra() has no argument 'X'; use 'x'"),
    list(quote(kovra(data$X, data$y, gamma = 0.5)),
         paste0("kovra() has no argument 'gamma'; it weighs the relaxed ",
                "fits of a path fitted with relax = TRUE: give it to ",
                "predict() or coef() of such a fit, or to ",
                "cv_kovra(relax = TRUE)")),
    list(quote(kovra(data$X, data$y, type.gaussian = "naive")),
         "kovra() has no argument 'type.gaussian'; the engine chooses how to update the residuals itself; drop the argument"),
    list(quote(kovra(data$X, data$y, trace.it = 1, progress = FALSE)),
         "'progress' is FALSE but 'trace.it' is 1; give one of them (they are the same setting)"),
    list(quote(kovra(data$X, data$y, trace.it = "yes")),
         "'trace.it' must be 0 or 1 (glmnet's name for 'progress'), not \"yes\""),
    list(quote(cv_kovra(data$X, data$y, trace.it = 0, progress = TRUE)),
         "'progress' is TRUE but 'trace.it' is 0; give one of them (they are the same setting)"),
    list(quote(kovra(data$X, data$y, standardise = FALSE)),
         "kovra() has no argument 'standardise'; did you mean 'standardize'?"),
    list(quote(cv_kovra(data$X, data$y, nfols = 3)),
         "cv_kovra() has no argument 'nfols'; did you mean 'nfolds'?"),
    list(quote(cv_kovra(data$X, data$y, grouped = FALSE)),
         "cv_kovra() has no argument 'grouped'; the measures are always computed per fold (grouped = TRUE) unless a fold has fewer than 3 observations; drop the argument"),
    list(quote(cv_kovra(data$X, data$y, parallel = TRUE)),
         "cv_kovra() has no argument 'parallel'; folds are fitted one after another; drop the argument"),
    list(quote(coef(fit, lambda = 0.1)), "predict() has no argument 'lambda'; use 's'"),
    list(quote(predict(fit, data$X, lambda = 0.1)),
         "predict() has no argument 'lambda'; use 's'"),
    list(quote(predict(fit, data$X, 0.1, "link", FALSE, 1, 2)),
         "predict() got 1 unnamed argument it has no place for; name the arguments after the first ones (for example 's = 0.1')"),
    list(quote(print(fit, digts = 3)),
         "print() has no argument 'digts'; did you mean 'digits'?"),
    list(quote(summary(fit, verbose = TRUE)), "summary() has no argument 'verbose'"),
    list(quote(print(summary(fit), digits = 3)), "print() has no argument 'digits'"),
    list(quote(deviance(fit, s = 1)), "deviance() has no argument 's'"),
    list(quote(nobs(fit, use.fallback = TRUE)), "nobs() has no argument 'use.fallback'"),
    list(quote(plot(fit, xvars = "lambda")),
         "plot() has no argument 'xvars'; did you mean 'xvar'?"),
    list(quote(plot(cv, sgn = -1)), "plot() has no argument 'sgn'"),
    list(quote(coef(cv, lambda = "lambda.min")), "coef() has no argument 'lambda'; use 's'"),
    list(quote(predict(cv, data$X, lambda = "lambda.min")),
         "predict() has no argument 'lambda'; use 's'"),
    list(quote(coef(cv, s = "lambda_min")),
         "'s' must be \"lambda.1se\", \"lambda.min\" or penalties as numbers, not \"lambda_min\" (did you mean \"lambda.min\"?)"),
    list(quote(print(cv, digts = 2)),
         "print() has no argument 'digts'; did you mean 'digits'?")
  )
  for (case in calls) expect_error_message(eval(case[[1]]), case[[2]])
})
