# kovra_caret() in caret::train(), checked against caret's own "glmnet"
# model on the same resamples and grid: same choice, same resampled
# metrics, and one kovra path per alpha and resample.

skip_if_not_installed("caret", minimum_version = "6.0-80")
skip_if_not_installed("glmnet")

# The model with its fit() counting the paths it fits.
counting_model <- function() {
  model <- kovra_caret()
  fit <- model$fit
  counter <- new.env()
  counter$fits <- 0L
  model$fit <- function(...) {
    counter$fits <- counter$fits + 1L
    fit(...)
  }
  list(model = model, counter = counter)
}

glmnet_model <- function() caret::getModelInfo("glmnet", regex = FALSE)[[1]]

# caret's metrics columns of two train() results, matched by grid point.
matched_results <- function(a, b, metrics) {
  m <- merge(a$results, b$results, by = c("alpha", "lambda"))
  list(kovra = m[paste0(metrics, ".x")], glmnet = m[paste0(metrics, ".y")])
}

test_that("a regression is tuned as by caret's glmnet, one path per alpha", {
  x <- as.matrix(mtcars[, -1])
  y <- mtcars$mpg
  set.seed(1)
  index <- caret::createFolds(y, k = 5, returnTrain = TRUE)
  ctrl <- caret::trainControl(method = "cv", index = index)
  grid <- expand.grid(alpha = c(0.1, 0.5, 1),
                      lambda = c(3, 2, 1.5, 1, 0.5, 0.2, 0.05))
  counted <- counting_model()
  tuned <- caret::train(x, y, method = counted$model, trControl = ctrl,
                        tuneGrid = grid, thresh = 1e-10)
  ref <- caret::train(x, y, method = "glmnet", trControl = ctrl,
                      tuneGrid = grid, thresh = 1e-12)

  # 5 resamples x 3 alphas, and the final fit: not one fit per grid point
  expect_identical(counted$counter$fits, 5L * 3L + 1L)
  expect_equal(tuned$bestTune, ref$bestTune)
  expect_identical(nrow(tuned$results), nrow(grid))
  res <- matched_results(tuned, ref, c("RMSE", "Rsquared", "MAE"))
  expect_equal(unname(res$kovra), unname(res$glmnet), tolerance = 1e-5)

  expect_s3_class(tuned$finalModel, "kovra")
  expect_identical(tuned$finalModel$lambdaOpt, tuned$bestTune$lambda)
  expect_identical(tuned$finalModel$thresh, 1e-10)
  expect_equal(predict(tuned, newdata = x[1:6, ]),
               predict(ref, newdata = x[1:6, ]), tolerance = 1e-6)
  beta <- coef(ref$finalModel, s = ref$bestTune$lambda)[-1, 1]
  imp <- caret::varImp(tuned, scale = FALSE)$importance
  # coefficients of collinear columns agree less closely than predictions
  expect_equal(imp[names(beta), "Overall"], unname(abs(beta)),
               tolerance = 1e-4)
  expect_setequal(caret::predictors(tuned), names(beta)[beta != 0])

  # the formula interface gives the same tuning
  by_formula <- caret::train(mpg ~ ., data = mtcars, method = kovra_caret(),
                             trControl = ctrl, tuneGrid = grid,
                             thresh = 1e-10)
  expect_equal(by_formula$results, tuned$results)
  expect_equal(unname(predict(by_formula, mtcars[1:6, ])),
               unname(predict(tuned, x[1:6, ])))
})

test_that("a two-class outcome is tuned by ROC as by caret's glmnet", {
  skip_if_not_installed("MASS")
  data("Pima.tr", package = "MASS", envir = environment())
  x <- as.matrix(Pima.tr[, -8])
  y <- Pima.tr$type
  set.seed(2)
  index <- caret::createFolds(y, k = 5, returnTrain = TRUE)
  ctrl <- caret::trainControl(method = "cv", index = index, classProbs = TRUE,
                              summaryFunction = caret::twoClassSummary,
                              trim = TRUE)
  grid <- expand.grid(alpha = c(0.3, 1),
                      lambda = c(0.1, 0.05, 0.02, 0.01, 0.001))
  counted <- counting_model()
  tuned <- caret::train(x, y, method = counted$model, trControl = ctrl,
                        tuneGrid = grid, metric = "ROC")
  ref <- caret::train(x, y, method = "glmnet", trControl = ctrl,
                      tuneGrid = grid, metric = "ROC", thresh = 1e-12)

  expect_identical(counted$counter$fits, 5L * 2L + 1L)
  expect_equal(tuned$bestTune, ref$bestTune)
  res <- matched_results(tuned, ref, c("ROC", "Sens", "Spec"))
  expect_equal(unname(res$kovra), unname(res$glmnet), tolerance = 1e-5)

  expect_identical(tuned$finalModel$family, "binomial")
  classes <- predict(tuned, newdata = x)
  expect_identical(levels(classes), levels(y))
  expect_identical(classes, predict(ref, newdata = x))
  probs <- predict(tuned, newdata = x, type = "prob")
  expect_named(probs, c("No", "Yes"))
  expect_equal(probs, predict(ref, newdata = x, type = "prob"),
               tolerance = 1e-5)
  expect_identical(as.character(classes),
                   ifelse(probs$Yes > 0.5, "Yes", "No"))
  beta <- coef(ref$finalModel, s = ref$bestTune$lambda)[-1, 1]
  imp <- caret::varImp(tuned, scale = FALSE)$importance
  expect_equal(imp[names(beta), "Overall"], unname(abs(beta)),
               tolerance = 1e-4)
})

test_that("three classes are tuned as by caret's glmnet, multinomial", {
  x <- as.matrix(iris[, 1:4])
  y <- iris$Species
  set.seed(4)
  index <- caret::createFolds(y, k = 4, returnTrain = TRUE)
  ctrl <- caret::trainControl(method = "cv", index = index, classProbs = TRUE)
  grid <- expand.grid(alpha = c(0.5, 1), lambda = c(0.1, 0.03, 0.01))
  counted <- counting_model()
  tuned <- caret::train(x, y, method = counted$model, trControl = ctrl,
                        tuneGrid = grid)
  # glmnet's own path runs past what it can converge at on the separable
  # setosa class, and says so; its fits at the grid's penalties are fine.
  ref <- suppressWarnings(
    caret::train(x, y, method = "glmnet", trControl = ctrl,
                 tuneGrid = grid, thresh = 1e-12))

  expect_identical(counted$counter$fits, 4L * 2L + 1L)
  expect_identical(tuned$finalModel$family, "multinomial")
  expect_equal(tuned$bestTune, ref$bestTune)
  res <- matched_results(tuned, ref, c("Accuracy", "Kappa"))
  expect_equal(unname(res$kovra), unname(res$glmnet), tolerance = 1e-8)
  expect_identical(predict(tuned, newdata = x), predict(ref, newdata = x))
  probs <- predict(tuned, newdata = x, type = "prob")
  expect_named(probs, levels(y))
  expect_equal(probs, predict(ref, newdata = x, type = "prob"),
               tolerance = 1e-4)
  beta <- coef(ref$finalModel, s = ref$bestTune$lambda)
  size <- Reduce(`+`, lapply(beta, function(b) abs(as.matrix(b)[-1, 1])))
  imp <- caret::varImp(tuned, scale = FALSE)$importance
  expect_equal(imp[names(size), "Overall"], unname(size), tolerance = 1e-3)
  expect_setequal(caret::predictors(tuned), names(size)[size != 0])
})

test_that("weights and other arguments of train() reach kovra()", {
  x <- as.matrix(mtcars[, c("wt", "hp", "qsec", "drat")])
  y <- mtcars$mpg
  w <- rep(c(1, 3), length.out = nrow(x))
  one <- data.frame(alpha = 0.7, lambda = 0.4)
  none <- caret::trainControl(method = "none")
  tuned <- caret::train(x, y, method = kovra_caret(), weights = w,
                        trControl = none, tuneGrid = one,
                        lower.limits = -3, thresh = 1e-10)
  ref <- glmnet::glmnet(x, y, weights = w, alpha = 0.7, lower.limits = -3,
                        thresh = 1e-12)
  expect_equal(as.matrix(coef(tuned$finalModel, s = 0.4)),
               as.matrix(coef(ref, s = 0.4)), tolerance = 1e-5)
  expect_error_message(
    caret::train(x, y, method = kovra_caret(), trControl = none,
                 tuneGrid = one, threshold = 1e-9),
    "kovra() has no argument 'threshold'")
})

test_that("alpha is tuned over [0, 1], ridge included, as with glmnet", {
  skip_if_not_installed("glmnet")
  x <- as.matrix(mtcars[, c("wt", "hp", "qsec", "drat", "disp")])
  y <- mtcars$mpg
  grid <- expand.grid(alpha = c(0, 0.5, 1), lambda = c(0.05, 0.5, 2))
  folds <- caret::trainControl(method = "cv", number = 4,
                               index = split(seq_len(32), rep(1:4, 8)))
  ours <- caret::train(x, y, method = kovra_caret(), trControl = folds,
                       tuneGrid = grid, thresh = 1e-12)
  theirs <- caret::train(x, y, method = "glmnet", trControl = folds,
                         tuneGrid = grid, thresh = 1e-14)
  key <- c("alpha", "lambda")
  ours_r <- ours$results[order(ours$results$alpha, ours$results$lambda), ]
  theirs_r <- theirs$results[order(theirs$results$alpha,
                                   theirs$results$lambda), ]
  expect_equal(ours_r[, c(key, "RMSE")], theirs_r[, c(key, "RMSE")],
               tolerance = 1e-5, ignore_attr = TRUE)
  expect_identical(ours$bestTune, theirs$bestTune)
})

test_that("grids and loops are glmnet's; other outcomes, alphas are refused", {
  x <- as.matrix(mtcars[, -1])
  model <- kovra_caret()
  grid <- expand.grid(alpha = c(1, 0.25), lambda = c(0.01, 2, 0.3))
  expect_equal(model$loop(grid), glmnet_model()$loop(grid))
  expect_equal(model$grid(x, mtcars$mpg, len = 3),
               glmnet_model()$grid(x, mtcars$mpg, len = 3), tolerance = 1e-8)
  am <- factor(mtcars$am, labels = c("auto", "manual"))
  expect_equal(model$grid(x, am, len = 4),
               glmnet_model()$grid(x, am, len = 4), tolerance = 1e-8)
  set.seed(3)
  random <- model$grid(x, mtcars$mpg, len = 50, search = "random")
  expect_identical(dim(random), c(50L, 2L))
  expect_true(all(random$alpha > 0 & random$alpha < 1))

  ctrl <- caret::trainControl(method = "cv", number = 3)
  expect_error_message(
    caret::train(x, mtcars$mpg, method = kovra_caret(), trControl = ctrl,
                 tuneGrid = expand.grid(alpha = c(-0.5, 0.5), lambda = 1:2)),
    paste0("the tuning grid has alpha = -0.5, but kovra needs 0 <= alpha <= 1 ",
           "(0 is ridge regression, 1 the lasso); drop those rows"))
})
