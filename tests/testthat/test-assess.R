# assess.kovra(), confusion.kovra() and roc.kovra() against glmnet's
# assess.glmnet(), confusion.glmnet() and roc.glmnet() on the same data:
# the same measures, tables and curves, in the same shapes.

# A training and a test set of a regression, and of a classification whose
# classes are the sign of the response.
assess_data <- function() {
  data <- path_data(120, 6, seed = 51)
  train <- seq_len(80)
  event <- factor(ifelse(data$y > median(data$y), "high", "low"),
                  levels = c("low", "high"))
  list(x = data$X[train, ], y = data$y[train], class = event[train],
       newx = data$X[-train, ], newy = data$y[-train],
       newclass = event[-train],
       w = withr_seed(3, runif(40, 0.5, 2)))
}

# A confusion table as glmnet gives it (kovra's has a class of its own in
# front, for its print method).
as_glmnet_table <- function(tab) {
  if (is.list(tab)) return(lapply(tab, as_glmnet_table))
  class(tab) <- setdiff(class(tab), "kovra_confusion")
  tab
}

test_that("assess.kovra gives assess.glmnet's measures for fits and predictions", {
  skip_if_not_installed("glmnet")
  d <- assess_data()
  fit <- kovra(d$x, d$y, nlambda = 15, thresh = 1e-11)
  ref <- glmnet::glmnet(d$x, d$y, lambda = fit$lambda, thresh = 1e-14)
  # The coefficients lie within about the square root of the certified gap
  # of the optimum: 1e-12 keeps the measures within 1e-6 of glmnet's.
  logit <- kovra(d$x, d$class, family = "binomial", nlambda = 15,
                 thresh = 1e-12)
  logit_ref <- glmnet::glmnet(d$x, d$class, family = "binomial",
                              lambda = logit$lambda, thresh = 1e-14)
  s <- c(fit$lambda[3], 0.05)
  cases <- list(
    list(id = "gaussian path", fit, ref, newx = d$newx, newy = d$newy),
    list(id = "gaussian, weights and s", fit, ref, newx = d$newx,
         newy = d$newy, weights = d$w, s = s),
    list(id = "binomial path, weights", logit, logit_ref, newx = d$newx,
         newy = d$newclass, weights = d$w),
    list(id = "binomial at one s", logit, logit_ref, newx = d$newx,
         newy = d$newclass, s = 0.02))
  for (case in cases) {
    args <- case[-(1:3)]
    ours <- do.call(assess.kovra, c(list(case[[2]]), args))
    theirs <- do.call(glmnet::assess.glmnet, c(list(case[[3]]), args))
    expect_equal(ours, theirs, tolerance = 1e-6, label = case$id)
  }
  # Matrices and vectors of linear predictors are assessed as they are.
  link <- predict(logit_ref, d$newx, s = c(0.1, 0.02))
  predictions <- list(
    list(id = "binomial matrix", link, newy = d$newclass,
         family = "binomial", weights = d$w),
    list(id = "gaussian vector", drop(predict(ref, d$newx, s = 0.1)),
         newy = d$newy),
    list(id = "gaussian matrix", predict(ref, d$newx, s = s), newy = d$newy,
         family = "gaussian"))
  for (case in predictions) {
    args <- case[-1]
    expect_equal(do.call(assess.kovra, args),
                 do.call(glmnet::assess.glmnet, args), tolerance = 1e-12,
                 label = case$id)
  }
})

test_that("assess.kovra of a cross-validation is at lambda.1se, or s", {
  skip_if_not_installed("glmnet")
  skip_if_not_installed("MASS")
  pima <- pima_data()
  test <- MASS::Pima.te
  newx <- as.matrix(test[, names(test) != "type"])
  foldid <- rep_len(1:4, nrow(pima$x))
  lambda <- glmnet::glmnet(pima$x, pima$y, family = "binomial",
                           nlambda = 30)$lambda
  cv <- cv_kovra(pima$x, pima$y, family = "binomial", foldid = foldid,
                 lambda = lambda, thresh = 1e-11, keep = TRUE)
  ref <- glmnet::cv.glmnet(pima$x, pima$y, family = "binomial",
                           foldid = foldid, lambda = lambda, thresh = 1e-14,
                           keep = TRUE)
  for (s in c("lambda.1se", "lambda.min")) {
    expect_equal(assess.kovra(cv, newx, test$type, s = s),
                 glmnet::assess.glmnet(ref, newx, test$type, s = s),
                 tolerance = 1e-5, label = s)
  }
  expect_named(assess.kovra(cv, newx, test$type)$class, "lambda.1se")
  # The out-of-fold predictions carry the classes.
  expect_equal(assess.kovra(cv$fit.preval, newy = pima$y, family = "binomial"),
               glmnet::assess.glmnet(ref$fit.preval, newy = pima$y,
                                     family = "binomial"),
               tolerance = 1e-5)
})

test_that("newy is read with the classes of the fit where they match", {
  d <- assess_data()
  # Classes whose event sorts first: a character newy must not be read by
  # sorting.
  reversed <- factor(as.character(d$class), levels = c("low", "high"))
  reversed <- factor(ifelse(reversed == "high", "a_high", "b_low"),
                     levels = c("b_low", "a_high"))
  newy <- factor(ifelse(d$newclass == "high", "a_high", "b_low"),
                 levels = c("b_low", "a_high"))
  logit <- kovra(d$x, reversed, family = "binomial", nlambda = 10)
  by_factor <- assess.kovra(logit, d$newx, newy)
  expect_identical(assess.kovra(logit, d$newx, as.character(newy)), by_factor)
  # A test set of one class is assessed (the AUC is then undefined).
  one <- newy == "a_high"
  alone <- assess.kovra(logit, d$newx[one, ], newy[one], s = 0.01)
  prob <- predict(logit, d$newx[one, ], s = 0.01, type = "response")
  expect_equal(as.vector(alone$class), mean(prob <= 0.5))
  expect_identical(as.vector(alone$auc), NA_real_)
})

test_that("confusion.kovra gives confusion.glmnet's tables and printing", {
  skip_if_not_installed("glmnet")
  d <- assess_data()
  logit <- kovra(d$x, d$class, family = "binomial", nlambda = 15,
                 thresh = 1e-11)
  ref <- glmnet::glmnet(d$x, d$class, family = "binomial",
                        lambda = logit$lambda, thresh = 1e-14)
  one <- confusion.kovra(logit, d$newx, d$newclass, s = 0.02)
  expect_s3_class(one, c("confusion.table", "table"))
  expect_identical(as_glmnet_table(one),
                   glmnet::confusion.glmnet(ref, d$newx, d$newclass, s = 0.02))
  # Printed alike, but for glmnet's fraction correct, which reads the
  # diagonal although the rows (predicted classes, sorted as text) and the
  # columns (the levels of newy) are in different orders here.
  ours <- capture.output(print(one))
  theirs <- capture.output(print(glmnet::confusion.glmnet(
    ref, d$newx, d$newclass, s = 0.02)))
  expect_identical(ours[-7], theirs[-7])
  expect_identical(ours[7], sprintf(" Percent Correct:  %s ", format(round(
    (one["low", "low"] + one["high", "high"]) / 40, 4))))
  several <- confusion.kovra(logit, d$newx, d$newclass, s = c(a = 0.1, b = 0.02))
  expect_identical(as_glmnet_table(several),
                   glmnet::confusion.glmnet(ref, d$newx, d$newclass,
                                            s = c(a = 0.1, b = 0.02)))
  link <- predict(ref, d$newx, s = c(0.1, 0.02))
  labelled <- structure(link, classnames = c("low", "high"))
  for (predmat in list(link, labelled, link[, 1])) {
    expect_identical(
      as_glmnet_table(confusion.kovra(predmat, newy = d$newclass)),
      glmnet::confusion.glmnet(predmat, newy = d$newclass))
  }
})

test_that("the fraction correct counts the classes that agree by name", {
  d <- assess_data()
  logit <- kovra(d$x, d$class, family = "binomial", nlambda = 15)
  # At the largest penalty every observation is put in the more frequent
  # class, and the table has a single row.
  tab <- confusion.kovra(logit, d$newx, d$newclass, s = logit$lambda[1])
  expect_identical(dim(tab), c(1L, 2L))
  predicted <- rownames(tab)
  out <- capture.output(print(tab))
  expect_match(out, sprintf(" Percent Correct:  %s ",
                            format(round(mean(d$newclass == predicted), 4))),
               all = FALSE, fixed = TRUE)
  expect_match(out, "^ +Total +[0-9]+ +[0-9]+ +40$", all = FALSE)
})

test_that("roc.kovra gives roc.glmnet's curves", {
  skip_if_not_installed("glmnet")
  d <- assess_data()
  logit <- kovra(d$x, d$class, family = "binomial", nlambda = 15,
                 thresh = 1e-11)
  ref <- glmnet::glmnet(d$x, d$class, family = "binomial",
                        lambda = logit$lambda, thresh = 1e-14)
  link <- predict(ref, d$newx, s = c(0.1, 0.02))
  cases <- list(
    list(id = "fit, path", logit, ref, newx = d$newx, newy = d$newclass),
    list(id = "fit, one s", logit, ref, newx = d$newx, newy = d$newclass,
         s = 0.02),
    list(id = "predictions with ties", round(link, 1), round(link, 1),
         newy = d$newclass),
    list(id = "vector", link[, 2], link[, 2], newy = d$newclass == "high"))
  for (case in cases) {
    args <- case[-(1:3)]
    expect_equal(do.call(roc.kovra, c(list(case[[2]]), args)),
                 do.call(glmnet::roc.glmnet, c(list(case[[3]]), args)),
                 tolerance = 1e-6, label = case$id)
  }
  curve <- roc.kovra(link[, 2], newy = d$newclass)
  expect_identical(names(curve), c("FPR", "TPR"))
  expect_identical(unlist(curve[40, ]), c(FPR = 1, TPR = 1))
})

test_that("what cannot be assessed is refused, saying why", {
  d <- assess_data()
  fit <- kovra(d$x, d$y, nlambda = 5)
  logit <- kovra(d$x, d$class, family = "binomial", nlambda = 5)
  link <- predict(logit, d$newx, s = 0.05)
  cases <- list(
    list(quote(confusion.kovra(fit, d$newx, d$newy)),
         "confusion.kovra() needs binomial predictions; this fit is gaussian (use assess.kovra() for its errors)"),
    list(quote(roc.kovra(fit, d$newx, d$newy)),
         "roc.kovra() needs binomial predictions; this fit is gaussian (use assess.kovra() for its errors)"),
    list(quote(assess.kovra(fit, d$newx)),
         "assess.kovra() needs 'newy', the response to assess against"),
    list(quote(assess.kovra(fit, newy = d$newy)),
         "assess.kovra() needs 'newx', the predictors of the observations"),
    list(quote(assess.kovra(fit, d$newx, d$newy[-1])),
         "'newy' has 39 values but 'newx' has 40 rows; give one response per row"),
    list(quote(assess.kovra(fit, d$newx, d$newy, weights = 1:3)),
         "'weights' has 3 values but 'newx' has 40 rows; give one weight per row"),
    list(quote(assess.kovra(link, newy = rep(1:3, length.out = 40),
                            family = "binomial")),
         "'newy' has 3 classes ('1', '2', '3') but family = \"binomial\" needs two"),
    list(quote(assess.kovra(link, newy = d$newclass, family = "cox")),
         "'newy' must be a survival::Surv object for family = \"cox\" (for example survival::Surv(time, status)), not an object of class \"factor\""),
    list(quote(assess.kovra(link, newy = c(-1, rep(1, 39)), family = "poisson")),
         "'newy' has 1 negative value (the first, -1, at position 1); family = \"poisson\" needs counts or rates >= 0"),
    list(quote(assess.kovra(link, newy = d$newy, s = 0.1)),
         "assess.kovra() has no argument 's'"),
    list(quote(assess.kovra(list(1, 2), newy = 1:2)),
         "'object' must be a kovra fit, a cv_kovra result or a numeric matrix of linear predictors, not a list"),
    list(quote(confusion.kovra(link, newy = d$newclass, family = "multinomial")),
         "family = \"multinomial\" is not available for a matrix of linear predictors (a multinomial fit has one per class); give two-class predictions with family = \"binomial\""),
    list(quote(roc.kovra(link, newy = d$newclass[-1])),
         "'newy' has 39 values but 'object' has 40 rows; give one response per row"),
    list(quote(assess.kovra(fit, d$newx, d$newy, s = 0.1, lambda = 1)),
         "predict() has no argument 'lambda'; use 's'")
  )
  for (case in cases) expect_error_message(eval(case[[1]]), case[[2]])
})
