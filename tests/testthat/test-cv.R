# Cross-validation of the path: cv.glmnet's measures and choices on the same
# folds, the folds, the chosen models and the checks.

# kovra's and cv.glmnet's cross-validation on the same data and folds: the
# curves agree and so do the chosen penalties.
# With alpha = 0 glmnet reports, at the first penalty of a generated
# sequence, its fit at an infinite penalty (every coefficient ~1e-37), not
# the ridge solution at that penalty, which kovra gives; `from = 2` leaves
# that penalty out of the curves.
expect_cv_like_glmnet <- function(x, y, foldid, label, ...,
                                  kovra_thresh = 1e-7, from = 1L) {
  cv <- cv_kovra(x, y, foldid = foldid, thresh = kovra_thresh, ...)
  ref <- glmnet::cv.glmnet(x, y, foldid = foldid, thresh = 1e-14, ...)
  k <- min(length(cv$lambda), length(ref$lambda))
  expect_equal(cv$lambda[seq_len(k)], ref$lambda[seq_len(k)],
               tolerance = 1e-8, label = paste(label, "lambda"))
  on <- seq(from, k)
  expect_equal(cv$cvm[on], ref$cvm[on], tolerance = 1e-4,
               label = paste(label, "cvm"))
  expect_equal(cv$cvsd[on], ref$cvsd[on], tolerance = 1e-3,
               label = paste(label, "cvsd"))
  expect_equal(cv$lambda.min, ref$lambda.min, tolerance = 1e-8,
               label = paste(label, "lambda.min"))
  expect_equal(cv$lambda.1se, ref$lambda.1se, tolerance = 1e-8,
               label = paste(label, "lambda.1se"))
  expect_identical(unname(cv$name), unname(ref$name),
                   label = paste(label, "name"))
  invisible(cv)
}

test_that("gaussian measures and choices agree with cv.glmnet on the same folds", {
  skip_if_not_installed("glmnet")
  skip_if_not_installed("MASS")
  boston <- boston_data()
  foldid <- rep_len(1:5, nrow(boston$x))
  foldid[1:40] <- 5L                 # unequal folds: the fold weights matter
  w <- withr_seed(1, runif(nrow(boston$x), 0.5, 2))
  wide <- path_data(45, 60, seed = 31)
  cases <- list(
    list(type.measure = "default"),
    list(type.measure = "mse", weights = w),
    list(type.measure = "deviance", intercept = FALSE),
    list(type.measure = "mae", alpha = 0.5, nlambda = 40)
  )
  for (case in cases) {
    label <- paste(names(case), case, sep = "=", collapse = ", ")
    do.call(expect_cv_like_glmnet, c(list(boston$x, boston$y, foldid, label),
                                     case))
  }
  # Given penalties are used by every fold.
  expect_cv_like_glmnet(wide$X, wide$y, rep_len(1:4, 45), "given lambda",
                        lambda = exp(seq(log(2), log(0.05), length.out = 25)))
})

# A fold fitted on the whole design with its rows held out at weight 0,
# against the same fold fitted on a copy of its training rows. With its
# Gram taken from the whole data's: columns whose means dwarf their spreads
# (where a subtraction of raw products would lose every digit), weights
# with zeros, no intercept, raw columns, an offset, a column that is
# constant on the training rows alone, and one whose spread sits in a
# held-out row (where the whole data's Gram less the held-out part is
# rounding). Without: a wide design, a sparse one, and logistic
# regression.
test_that("a fold fitted on the whole design is the fold's own path", {
  n <- 120L
  p <- 8L
  base <- path_data(n, p, seed = 41)
  off_centre <- base$X * 1e-3 + rep(seq(-500, 500, length.out = p), each = n)
  held <- which(rep_len(1:4, n) == 2L)
  constant_there <- base$X
  constant_there[, 3] <- 7
  constant_there[held, 3] <- seq_along(held)
  spread_held <- base$X
  spread_held[, 1] <- spread_held[, 1] * 1e-3
  spread_held[held[1], 1] <- 999999
  w <- withr_seed(5, runif(n, 0.2, 2))
  w[c(3, 50)] <- 0
  wide <- path_data(n, 90L, seed = 42)
  sparse <- base$X
  sparse[abs(sparse) < 0.8] <- 0
  event <- as.numeric(base$y > median(base$y))
  cases <- list(
    list(id = "standardised", x = base$X),
    list(id = "means dwarf spreads", x = off_centre),
    list(id = "weights with zeros", x = base$X, weights = w),
    list(id = "no intercept", x = off_centre, intercept = FALSE),
    list(id = "raw columns, offset", x = base$X, standardize = FALSE,
         offset = seq(-1, 1, length.out = n)),
    list(id = "constant on the training rows", x = constant_there),
    list(id = "spread held out", x = spread_held),
    list(id = "wide", x = wide$X, y = wide$y, gram = FALSE),
    list(id = "sparse", x = Matrix::Matrix(sparse, sparse = TRUE),
         gram = FALSE),
    list(id = "logistic, weights", x = base$X, y = event, weights = w,
         family = "binomial", gram = FALSE))
  for (case in cases) {
    y <- if (is.null(case$y)) base$y else case$y
    family <- if (is.null(case$family)) "gaussian" else case$family
    fit <- kovra(case$x, y, family = family, weights = case$weights,
                 intercept = !identical(case$intercept, FALSE),
                 standardize = !identical(case$standardize, FALSE),
                 thresh = 1e-11, progress = FALSE)
    settings <- kovra:::settings_of(fit)
    shared <- !identical(case$gram, FALSE)
    full <- if (shared) kovra:::full_gram(case$x, case$weights)
    train <- -held
    whole <- kovra:::run_engine(case$x, y, case$weights, case$offset,
                                settings, NULL,
                                fold = list(full$gram, full$centre, held))
    copied <- kovra:::run_engine(case$x[train, ], y[train],
                                 case$weights[train], case$offset[train],
                                 settings, NULL)
    if (shared) expect_true(whole$gram, label = case$id)
    expect_true(all(whole$converged), label = paste(case$id, "certified"))
    expect_equal(whole$lambda, copied$lambda, tolerance = 1e-10,
                 label = paste(case$id, "lambda"))
    expect_equal(whole$objective, copied$objective, tolerance = 1e-9,
                 label = paste(case$id, "objective"))
    expect_equal(as.matrix(whole$beta), as.matrix(copied$beta),
                 tolerance = 1e-5, label = paste(case$id, "beta"))
    expect_equal(whole$a0, copied$a0, tolerance = 1e-5,
                 label = paste(case$id, "a0"))
  }
  # The whole cross-validation: folds on the shared Gram give the curve and
  # the choice that the sparse copy, fitted without any Gram, gives.
  foldid <- rep_len(1:4, n)
  on_gram <- cv_kovra(spread_held, base$y, foldid = foldid)
  on_sparse <- cv_kovra(Matrix::Matrix(spread_held, sparse = TRUE), base$y,
                        foldid = foldid)
  expect_equal(on_gram$cvm, on_sparse$cvm, tolerance = 1e-6)
  expect_identical(on_gram$index, on_sparse$index)
})

test_that("binomial measures and choices agree with cv.glmnet on the same folds", {
  skip_if_not_installed("glmnet")
  skip_if_not_installed("MASS")
  skip_without_binomial()
  pima <- pima_data()
  foldid <- rep_len(1:4, nrow(pima$x))
  w <- withr_seed(2, runif(nrow(pima$x), 0.5, 2))
  pima_lambda <- glmnet::glmnet(pima$x, pima$y, family = "binomial",
                                nlambda = 30)$lambda
  for (measure in c("default", "deviance", "class", "auc", "mse", "mae")) {
    # Tight fits on given penalties: the mean absolute error is nearly flat
    # at the small penalties, where a gap of 1e-7, or a generated sequence
    # that ends one penalty later than glmnet's, moves the minimum.
    expect_cv_like_glmnet(pima$x, pima$y, foldid, measure,
                          family = "binomial", type.measure = measure,
                          lambda = pima_lambda, kovra_thresh = 1e-11)
  }
  expect_cv_like_glmnet(pima$x, pima$y, foldid, "auc, weights",
                        family = "binomial", type.measure = "auc",
                        weights = w, nlambda = 30)
})

test_that("poisson measures and choices agree with cv.glmnet on the same folds", {
  skip_if_not_installed("glmnet")
  skip_if_not_installed("MASS")
  ins <- insurance_data()
  counts <- count_data(300, 15, seed = 21)
  quine <- quine_data()
  w <- withr_seed(3, runif(nrow(quine$x), 0.5, 2))
  cases <- list(
    list(label = "insurance, exposure, deviance", data = ins,
         args = list(offset = ins$offset, type.measure = "default"),
         foldid = rep_len(1:4, nrow(ins$x))),
    list(label = "insurance, exposure, mse", data = ins,
         args = list(offset = ins$offset, type.measure = "mse"),
         foldid = rep_len(1:4, nrow(ins$x))),
    list(label = "counts, exposure, mae", data = counts,
         args = list(offset = counts$offset, type.measure = "mae"),
         foldid = rep_len(1:5, 300)),
    list(label = "quine, weights, deviance", data = quine,
         args = list(weights = w, type.measure = "deviance"),
         foldid = rep_len(1:5, nrow(quine$x))),
    list(label = "counts, ridge", data = counts,
         args = list(offset = counts$offset, alpha = 0, nlambda = 40,
                     from = 2L),
         foldid = rep_len(1:5, 300))
  )
  for (case in cases) {
    do.call(expect_cv_like_glmnet,
            c(list(case$data$x, case$data$y, case$foldid, case$label,
                   family = "poisson", kovra_thresh = 1e-9), case$args))
  }
})

test_that("ridge regression cross-validates as cv.glmnet's", {
  skip_if_not_installed("glmnet")
  skip_if_not_installed("MASS")
  boston <- boston_data()
  pima <- pima_data()
  expect_cv_like_glmnet(boston$x, boston$y, rep_len(1:5, nrow(boston$x)),
                        "gaussian ridge", alpha = 0, kovra_thresh = 1e-10,
                        from = 2L)
  expect_cv_like_glmnet(pima$x, pima$y, rep_len(1:4, nrow(pima$x)),
                        "binomial ridge", family = "binomial", alpha = 0,
                        kovra_thresh = 1e-10, from = 2L)
})

test_that("the weighted AUC counts event/non-event pairs, ties as half", {
  score <- c(0.1, 0.4, 0.4, 0.8, 0.3)
  event <- c(0, 1, 0, 1, 1)
  w <- c(1, 2, 1, 1, 3)
  pairs <- 0
  for (i in which(event == 1)) for (j in which(event == 0)) {
    pairs <- pairs + w[i] * w[j] * ((score[i] > score[j]) + 0.5 * (score[i] == score[j]))
  }
  expect_equal(weighted_auc(score, event, w), pairs / (sum(w[event == 1]) * sum(w[event == 0])))
  expect_identical(weighted_auc(score, rep(1, 5), w), NA_real_)
})

test_that("the chosen penalties follow from the error curve", {
  data <- path_data(60, 8, seed = 32)
  set.seed(1)
  cv <- cv_kovra(data$X, data$y, nfolds = 6, nlambda = 30)
  i_min <- which(cv$lambda == cv$lambda.min)
  i_1se <- which(cv$lambda == cv$lambda.1se)
  expect_identical(cv$cvm[i_min], min(cv$cvm))
  expect_identical(cv$index, matrix(c(i_min, i_1se), 2, 1,
                                    dimnames = list(c("min", "1se"), "Lambda")))
  expect_lte(i_1se, i_min)
  expect_lte(cv$cvm[i_1se], cv$cvm[i_min] + cv$cvsd[i_min])
  if (i_1se > 1L) {
    expect_gt(cv$cvm[i_1se - 1L], cv$cvm[i_min] + cv$cvsd[i_min])
  }
  expect_identical(unname(cv$nzero), cv$kovra.fit$df)
  expect_identical(cv$lambda, cv$kovra.fit$lambda)
  expect_identical(cv$name, c(mse = "Mean-Squared Error"))
  expect_named(cv, c("lambda", "cvm", "cvsd", "cvup", "cvlo", "nzero", "call",
                     "name", "kovra.fit", "lambda.min", "lambda.1se", "index",
                     "nfolds"))
})

test_that("keep = TRUE keeps the out-of-fold predictions and the folds", {
  data <- path_data(40, 5, seed = 38)
  foldid <- rep_len(1:4, 40)
  cv <- cv_kovra(data$X, data$y, foldid = foldid, keep = TRUE, nlambda = 10)
  expect_identical(cv$foldid, foldid)
  k <- length(cv$lambda)
  expect_identical(dim(cv$fit.preval), c(40L, k))
  # The predictions for fold 1 come from a path fitted without it.
  fold <- kovra(data$X[foldid != 1, ], data$y[foldid != 1], nlambda = 10)
  expect_equal(cv$fit.preval[foldid == 1, ],
               predict(fold, data$X[foldid == 1, ], s = cv$lambda),
               tolerance = 1e-6, ignore_attr = TRUE)
})

test_that("without keep each fold is measured as it is fitted, to the bit", {
  # keep = FALSE reduces each fold's predictions to its measure at once
  # instead of holding them all; both routes must give the same figures.
  set.seed(52)
  n <- 120
  x <- matrix(rnorm(n * 6), n, 6)
  eta <- drop(x %*% c(1, -0.8, 0.5, 0, 0, 0))
  foldid <- rep_len(1:4, n)
  w <- rep(c(1, 2, 0.5), length.out = n)
  time <- rexp(n, exp(eta / 2))
  surv <- cbind(time = time, status = rbinom(n, 1, 0.7))
  cases <- list(
    list(y = eta + rnorm(n), family = "gaussian", measure = "mse"),
    list(y = eta + rnorm(n), family = "gaussian", measure = "mae", w = w),
    list(y = rbinom(n, 1, plogis(eta)), family = "binomial",
         measure = "deviance"),
    list(y = rbinom(n, 1, plogis(eta)), family = "binomial", measure = "auc"),
    list(y = rbinom(n, 1, plogis(eta)), family = "binomial",
         measure = "class", w = w),
    list(y = rpois(n, exp(eta / 2)), family = "poisson", measure = "mse"),
    list(y = surv, family = "cox", measure = "deviance"),
    list(y = surv, family = "cox", measure = "C"))
  for (case in cases) {
    fit <- function(keep) {
      cv_kovra(x, case$y, family = case$family, weights = case$w,
               foldid = foldid, type.measure = case$measure, nlambda = 12,
               keep = keep)
    }
    kept <- fit(TRUE)
    streamed <- fit(FALSE)
    label <- paste(case$family, case$measure)
    for (field in c("lambda", "cvm", "cvsd", "nzero", "lambda.min",
                    "lambda.1se")) {
      expect_identical(streamed[[field]], kept[[field]],
                       label = paste(label, field))
    }
    expect_null(streamed$fit.preval)
  }
  # Folds of fewer than 3 rows are measured row by row either way.
  small <- list(x = x[1:10, ], y = cases[[1]]$y[1:10])
  both <- lapply(c(TRUE, FALSE), function(keep) {
    expect_warning(
      cv_kovra(small$x, small$y, foldid = rep_len(1:4, 10), nlambda = 5,
               keep = keep),
      "fewer than 3 observations per fold")
  })
  expect_identical(both[[2]]$cvsd, both[[1]]$cvsd)
})

test_that("folds are drawn reproducibly under set.seed, balanced in size", {
  data <- path_data(53, 5, seed = 33)
  set.seed(7)
  a <- cv_kovra(data$X, data$y, nfolds = 4, nlambda = 10, keep = TRUE)
  set.seed(7)
  b <- cv_kovra(data$X, data$y, nfolds = 4, nlambda = 10, keep = TRUE)
  expect_identical(a$foldid, b$foldid)
  expect_identical(a$cvm, b$cvm)
  expect_identical(sort(as.vector(table(a$foldid))), c(13L, 13L, 13L, 14L))
  # Fold labels need not be 1..K.
  c <- cv_kovra(data$X, data$y, foldid = c(10, 20, 30)[a$foldid %% 3 + 1],
                nlambda = 10)
  expect_identical(c$nfolds, 3L)
})

test_that("coef and predict use lambda.1se by default, or lambda.min", {
  data <- path_data(60, 8, seed = 34)
  set.seed(2)
  cv <- cv_kovra(data$X, data$y, nfolds = 5, nlambda = 20)
  fit <- cv$kovra.fit
  expect_equal(coef(cv), coef(fit, s = cv$lambda.1se))
  expect_equal(coef(cv, s = "lambda.min"), coef(fit, s = cv$lambda.min))
  expect_equal(coef(cv, s = 0.2), coef(fit, s = 0.2))
  newx <- data$X[1:3, ]
  expect_equal(predict(cv, newx, s = "lambda.min"),
               predict(fit, newx, s = c(lambda.min = cv$lambda.min)))
  expect_equal(predict(cv, type = "nonzero"),
               predict(fit, s = c(lambda.1se = cv$lambda.1se), type = "nonzero"))
})

test_that("coef and predict of a cross-validation name their columns as glmnet's", {
  skip_if_not_installed("glmnet")
  data <- path_data(60, 8, seed = 34)
  foldid <- rep_len(1:5, 60)
  cv <- cv_kovra(data$X, data$y, foldid = foldid, nlambda = 20)
  ref <- glmnet::cv.glmnet(data$X, data$y, foldid = foldid, nlambda = 20)
  newx <- data$X[1:3, ]
  calls <- list(
    quote(coef(FIT)), quote(coef(FIT, s = "lambda.min")),
    quote(coef(FIT, s = c(0.3, 0.1))), quote(coef(FIT, s = c(big = 0.3))),
    quote(predict(FIT, newx)), quote(predict(FIT, newx, s = "lambda.min")),
    quote(predict(FIT, newx, s = c(0.3, 0.1))),
    quote(predict(FIT$glmnet.fit, newx, s = c(0.3, 0.1))),
    quote(predict(FIT$glmnet.fit, newx)))
  for (call in calls) {
    label <- deparse(call)
    ours <- eval(do.call(substitute, list(call, list(FIT = quote(cv)))))
    theirs <- eval(do.call(substitute, list(call, list(FIT = quote(ref)))))
    expect_identical(dimnames(ours), dimnames(theirs), label = label)
  }
})

test_that("the full path is read as glmnet.fit too, stored once", {
  data <- path_data(40, 5, seed = 35)
  set.seed(3)
  cv <- cv_kovra(data$X, data$y, nfolds = 3, nlambda = 5)
  expect_identical(cv$glmnet.fit, cv$kovra.fit)
  expect_identical(cv[["glmnet.fit"]], cv$kovra.fit)
  expect_s3_class(cv$glmnet.fit, "kovra")
  expect_false("glmnet.fit" %in% names(cv))
  # Everything else reads as from a list, partial matching of `$` included.
  expect_identical(cv$lambda.m, cv$lambda.min)
  expect_null(cv$no_such_field)
  expect_null(cv[["lambda.m"]])
  expect_identical(cv[[1]], cv$lambda)
  expect_identical(utils::.DollarNames(cv, "fit"),
                   c("kovra.fit", "glmnet.fit"))
})

test_that("trace.it is glmnet's name for progress, in kovra() and cv_kovra()", {
  data <- path_data(40, 5, seed = 36)
  seen <- logical()
  record <- function(progress) seen <<- c(seen, progress)
  runs <- list(
    list(quote(kovra(data$X, data$y, nlambda = 3, trace.it = 1)), TRUE),
    list(quote(kovra(data$X, data$y, nlambda = 3, trace.it = 0)), FALSE),
    list(quote(kovra(data$X, data$y, nlambda = 3, trace.it = 1,
                     progress = TRUE)), TRUE),
    list(quote(cv_kovra(data$X, data$y, nfolds = 3, nlambda = 3,
                        trace.it = 1)), TRUE))
  for (run in runs) {
    seen <- logical()
    capture.output(with_traced("run_engine", "progress", record,
                               eval(run[[1]])))
    # The full path only: the folds' paths never show a bar of their own.
    expect_identical(seen[1], run[[2]], label = deparse(run[[1]]))
  }
  folds_bar <- capture.output(cv_kovra(data$X, data$y, nfolds = 3,
                                       nlambda = 3, trace.it = 1))
  expect_match(folds_bar, "100%", all = FALSE, fixed = TRUE)
})

test_that("print shows the measure and the two chosen models", {
  data <- path_data(60, 8, seed = 34)
  set.seed(2)
  cv <- cv_kovra(data$X, data$y, nfolds = 5, nlambda = 20)
  out <- capture.output(print(cv))
  expect_match(out, "Measure: Mean-Squared Error, 5-fold cross-validation",
               all = FALSE, fixed = TRUE)
  expect_match(out, "^ +Lambda +Index +Measure +SE +Nonzero$", all = FALSE)
  expect_match(out, sprintf("^min +%s +%d ", format(signif(cv$lambda.min, 4)),
                            cv$index["min", 1]), all = FALSE)
})

test_that("bad cross-validation arguments are refused", {
  X <- matrix(as.double(1:40), 10, 4) + sin(1:40)
  y <- as.double(1:10)
  cases <- list(
    list(quote(cv_kovra(X, y, nfolds = 2)),
         "'nfolds' must be a single whole number >= 3, not 2"),
    list(quote(cv_kovra(X, y, nfolds = 11)),
         "'nfolds' is 11 but 'x' has only 10 rows; use at most one fold per row"),
    list(quote(cv_kovra(X, y, foldid = rep(1:2, 4))),
         "'foldid' has 8 values but 'x' has 10 rows; give one fold per row"),
    list(quote(cv_kovra(X, y, foldid = rep(1:2, 5))),
         "'foldid' names 2 folds; cross-validation needs at least 3"),
    list(quote(cv_kovra(X, y, foldid = c(1:3, NA, 1:3, NA, 1:2))),
         "'foldid' has 2 missing values (the first at row 4); give every row a fold"),
    list(quote(cv_kovra(X, y, foldid = rep(c(1, 2.5), 5))),
         "'foldid' must be a vector of whole numbers, not a double vector of length 10"),
    list(quote(cv_kovra(X, y, type.measure = "class")),
         "type.measure = \"class\" is not available for the gaussian family; use one of \"mse\", \"deviance\", \"mae\""),
    list(quote(cv_kovra(X, y, type.measure = "C")),
         "type.measure = \"C\" is not available for the gaussian family; use one of \"mse\", \"deviance\", \"mae\""),
    list(quote(cv_kovra(X, y, lambda = 1)),
         "'lambda' needs at least two distinct values for cross-validation; give a sequence, or none to have one generated"),
    list(quote(cv_kovra(X, y, keep = "yes")),
         "'keep' must be TRUE or FALSE, not \"yes\""),
    list(quote(cv_kovra(X, y, progress = "no")),
         "'progress' must be TRUE or FALSE, not \"no\""),
    list(quote(cv_kovra(X, y[-1])),
         "'y' has 9 values but 'x' has 10 rows; give one response value per row of 'x'"),
    list(quote(cv_kovra(X, c(rep(1, 7), 2:4),
                        foldid = c(1, 1, 1, 2, 2, 2, 3, 3, 3, 3))),
         "'y' is constant on the training rows of fold 3, so no sequence of penalties can be built for it; give 'lambda', or other folds"),
    list(quote(cv_kovra(X, c(rep(0, 7), 2:4), family = "poisson",
                        lambda = c(1, 0.1),
                        foldid = c(1, 1, 1, 2, 2, 2, 3, 3, 3, 3))),
         "'y' is all zero (the intercept's estimate would be -Inf) on the training rows of fold 3, so no penalty has a fit; check 'y', or fit without an intercept (intercept = FALSE)")
  )
  for (case in cases) expect_error_message(eval(case[[1]]), case[[2]])
})

test_that("small folds fall back to single observations, the AUC to the deviance", {
  data <- path_data(20, 4, seed = 39)
  expect_warning(cv_kovra(data$X, data$y, nfolds = 10, nlambda = 5),
                 "fewer than 3 observations per fold", fixed = TRUE)
  skip_without_binomial()
  yb <- as.double(data$y > median(data$y))
  expect_warning(
    cv <- cv_kovra(data$X, yb, family = "binomial", type.measure = "auc",
                   nfolds = 4, nlambda = 5),
    "type.measure = \"auc\" needs at least 10 observations per fold",
    fixed = TRUE)
  expect_identical(names(cv$name), "deviance")
})

test_that("no progress bar outside an interactive session", {
  data <- path_data(40, 5, seed = 37)
  expect_silent(cv_kovra(data$X, data$y, nfolds = 3, nlambda = 5))
})
