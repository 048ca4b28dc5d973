# The "kovra" engine for parsnip's linear_reg() and logistic_reg(), checked
# against parsnip's own "glmnet" engine fitted to high accuracy.

skip_without <- function(pkgs, what) {
  for (pkg in pkgs) {
    if (!requireNamespace(pkg, quietly = TRUE)) {
      skip(sprintf("%s is not installed, so %s is not tested", pkg, what))
    }
  }
}

# Both engines on the same data, at the same penalty and mixture; glmnet
# converged far below kovra's certified gap so the two solutions agree to
# well within the tolerances used below.
engine_pair <- function(model, formula, data, penalty, mixture = 1) {
  blueprint <- model(penalty = penalty, mixture = mixture)
  list(
    kovra = parsnip::fit(parsnip::set_engine(blueprint, "kovra",
                                             thresh = 1e-12),
                         formula, data = data),
    glmnet = parsnip::fit(parsnip::set_engine(blueprint, "glmnet",
                                              thresh = 1e-14),
                          formula, data = data))
}

pima <- function() MASS::Pima.tr

iris2 <- function() {
  d <- iris[iris$Species != "setosa", ]
  d$Species <- droplevels(d$Species)
  d
}

test_that("predictions at the model's penalty match the glmnet engine", {
  skip_without(c("parsnip", "glmnet"), "the parsnip engine")
  cases <- list(
    list(model = parsnip::linear_reg, formula = mpg ~ ., data = mtcars,
         penalty = 0.3, mixture = 1, types = "numeric"),
    list(model = parsnip::linear_reg, formula = mpg ~ ., data = mtcars,
         penalty = 0.05, mixture = 0.4, types = "numeric"),
    list(model = parsnip::logistic_reg, formula = Species ~ ., data = iris2(),
         penalty = 0.02, mixture = 1, types = c("prob", "class")),
    list(model = parsnip::logistic_reg, formula = type ~ ., data = pima(),
         penalty = 0.01, mixture = 0.5, types = c("prob", "class")),
    list(model = parsnip::linear_reg, formula = mpg ~ ., data = mtcars,
         penalty = 2, mixture = 0, types = "numeric"),
    list(model = parsnip::logistic_reg, formula = type ~ ., data = pima(),
         penalty = 0.05, mixture = 0, types = c("prob", "class")))
  for (case in cases) {
    fits <- engine_pair(case$model, case$formula, case$data, case$penalty,
                        case$mixture)
    for (type in case$types) {
      got <- predict(fits$kovra, case$data, type = type)
      want <- predict(fits$glmnet, case$data, type = type)
      expect_equal(got, want, tolerance = 1e-5,
                   label = sprintf("%s at mixture %g", type, case$mixture))
    }
    # tidy() reports the coefficients at the model's penalty, as glmnet's
    expect_equal(generics::tidy(fits$kovra), generics::tidy(fits$glmnet),
                 tolerance = 1e-5)
    # and a penalty given to predict() overrides the model's
    half <- case$penalty / 2
    expect_equal(predict(fits$kovra, case$data[1:5, ], penalty = half),
                 predict(fits$glmnet, case$data[1:5, ], penalty = half),
                 tolerance = 1e-5)
  }
})

test_that("poisson_reg() fits kovra's poisson path and predicts counts", {
  skip_without(c("parsnip", "MASS"), "the kovra engine of poisson_reg()")
  data <- MASS::quine[, c("Days", "Age", "Sex", "Eth", "Lrn")]
  blueprint <- parsnip::set_engine(parsnip::poisson_reg(penalty = 0.02),
                                   "kovra")
  fitted <- parsnip::fit(blueprint, Days ~ ., data = data)
  x <- stats::model.matrix(Days ~ ., data)[, -1]
  direct <- kovra(x, data$Days, family = "poisson")
  expect_equal(predict(fitted, data[1:5, ])$.pred,
               unname(predict(direct, x[1:5, ], s = 0.02,
                              type = "response")[, 1]), tolerance = 1e-10)
  expect_true(all(predict(fitted, data)$.pred > 0))
  multi <- parsnip::multi_predict(fitted, data[1:2, ], penalty = c(0.1, 0.02))
  expect_identical(names(multi$.pred[[1]]), c("penalty", ".pred"))
})

test_that("multinom_reg() matches the glmnet engine: predictions, tidy, multi_predict", {
  skip_without(c("parsnip", "glmnet"), "the kovra engine of multinom_reg()")
  # Iris without its separable class keeps glmnet's reference path
  # converging; three classes stay by a copy of versicolor shifted.
  data <- iris[iris$Species != "setosa", ]
  shifted <- data[data$Species == "versicolor", ]
  shifted[, 1:4] <- shifted[, 1:4] + 0.3
  shifted$Species <- "setosa"
  data <- rbind(data, shifted)
  data$Species <- factor(as.character(data$Species))
  fits <- engine_pair(parsnip::multinom_reg, Species ~ ., data, 0.01, 0.5)
  for (type in c("class", "prob")) {
    expect_equal(predict(fits$kovra, data, type = type),
                 predict(fits$glmnet, data, type = type), tolerance = 1e-5,
                 label = type)
  }
  ours <- generics::tidy(fits$kovra)
  theirs <- generics::tidy(fits$glmnet)
  expect_identical(names(ours), names(theirs))
  # glmnet leaves the intercept's row unnamed; kovra names it.
  theirs$term[theirs$term == ""] <- "(Intercept)"
  expect_equal(ours, theirs, tolerance = 1e-5, ignore_attr = TRUE)
  for (type in c("class", "prob")) {
    got <- parsnip::multi_predict(fits$kovra, data[c(1, 60, 120), ],
                                  type = type, penalty = c(0.1, 0.01))
    want <- parsnip::multi_predict(fits$glmnet, data[c(1, 60, 120), ],
                                   type = type, penalty = c(0.1, 0.01))
    expect_identical(names(got), names(want))
    for (i in seq_len(nrow(got))) {
      expect_equal(got$.pred[[i]], want$.pred[[i]], tolerance = 1e-5,
                   ignore_attr = TRUE, label = type)
    }
  }
})

test_that("multi_predict() gives the glmnet engine's shapes and values", {
  skip_without(c("parsnip", "glmnet"), "multi_predict() of the engine")
  penalties <- c(1, 0.01, 0.1)
  reg <- engine_pair(parsnip::linear_reg, mpg ~ ., mtcars, 0.1)
  cls <- engine_pair(parsnip::logistic_reg, type ~ ., pima(), 0.01)
  cases <- list(
    list(fits = reg, data = mtcars[1:4, ], type = "numeric"),
    list(fits = reg, data = mtcars[1:4, ], type = NULL),
    list(fits = cls, data = pima()[1:4, ], type = "prob"),
    list(fits = cls, data = pima()[1:4, ], type = "class"))
  for (case in cases) {
    got <- parsnip::multi_predict(case$fits$kovra, case$data,
                                  type = case$type, penalty = penalties)
    want <- parsnip::multi_predict(case$fits$glmnet, case$data,
                                   type = case$type, penalty = penalties)
    expect_identical(class(got), class(want))
    expect_identical(names(got), names(want))
    expect_identical(nrow(got), nrow(want))
    for (i in seq_len(nrow(got))) {
      expect_identical(lapply(got$.pred[[i]], class),
                       lapply(want$.pred[[i]], class))
      expect_identical(got$.pred[[i]]$penalty, sort(penalties))
      expect_equal(got$.pred[[i]], want$.pred[[i]], tolerance = 1e-5)
    }
  }
  # without 'penalty', the model's own
  one <- parsnip::multi_predict(reg$kovra, mtcars[1:2, ])
  expect_identical(one$.pred[[1]]$penalty, 0.1)
})

test_that("the engine refuses what it cannot fit or predict, saying why", {
  skip_without("parsnip", "the parsnip engine")
  no_penalty <- parsnip::set_engine(parsnip::linear_reg(), "kovra")
  expect_error(parsnip::fit(no_penalty, mpg ~ ., data = mtcars), paste0(
    "the kovra engine needs 'penalty' as a single number (or tune()), not ",
    "NULL: it is the penalty predict() reports at; use multi_predict() for ",
    "several"), fixed = TRUE)
  unknown <- parsnip::set_engine(parsnip::linear_reg(penalty = 1), "kovra",
                                 gamma = 0.5)
  expect_error(parsnip::fit(unknown, mpg ~ ., data = mtcars), paste0(
    "kovra() has no argument 'gamma'; it weighs the relaxed fits of a path ",
    "fitted with relax = TRUE: give it to predict() or coef() of such a ",
    "fit, or to cv_kovra(relax = TRUE)"), fixed = TRUE)

  fit <- parsnip::fit(parsnip::set_engine(parsnip::linear_reg(penalty = 1),
                                          "kovra"), mpg ~ ., data = mtcars)
  expect_error(predict(fit, mtcars, penalty = c(1, 2)), paste0(
    "'penalty' must be a single number for predict(), not 2 numbers; use ",
    "multi_predict() to predict at several penalties"), fixed = TRUE)
  expect_error(parsnip::multi_predict(fit, mtcars, penalty = -1),
               "'penalty' must be numbers >= 0, not -1", fixed = TRUE)
  expect_error(parsnip::multi_predict(fit, mtcars, type = "prob"), paste0(
    "multi_predict() of a regression model takes 'type' \"numeric\" or ",
    "\"raw\", not \"prob\""), fixed = TRUE)
})

test_that("engine arguments, case weights and sparse predictors reach kovra", {
  skip_without(c("parsnip", "glmnet", "hardhat"), "the parsnip engine")
  x <- as.matrix(mtcars[, -1])
  w <- rep(c(1, 3), length.out = nrow(x))
  direct <- kovra(x, mtcars$mpg, weights = w, nlambda = 20,
                  standardize = FALSE, thresh = 1e-12)
  blueprint <- parsnip::set_engine(parsnip::linear_reg(penalty = 0.2), "kovra",
                              nlambda = 20, standardize = FALSE,
                              thresh = 1e-12)
  via <- parsnip::fit_xy(blueprint, x, mtcars$mpg,
                         case_weights = hardhat::importance_weights(w))
  expect_equal(via$fit$lambda, direct$lambda)
  expect_equal(predict(via, x)$.pred,
               as.vector(predict(direct, x, s = 0.2)))
  # a sparse design is fitted as it is and predicts as the dense one
  sparse <- parsnip::fit_xy(blueprint, methods::as(x, "CsparseMatrix"),
                            mtcars$mpg,
                            case_weights = hardhat::importance_weights(w))
  expect_s4_class(sparse$fit$beta, "dgCMatrix")
  expect_equal(predict(sparse, x), predict(via, x), tolerance = 1e-8)
  # path_values replaces the generated sequence
  own <- parsnip::fit(parsnip::set_engine(parsnip::linear_reg(penalty = 0.5),
                                          "kovra", path_values = c(2, 1, 0.5)),
                      mpg ~ ., data = mtcars)
  expect_identical(own$fit$lambda, c(2, 1, 0.5))
})

test_that("tune_grid() fits one path per mixture and picks glmnet's penalty", {
  skip_without(c("parsnip", "glmnet", "tune", "rsample", "workflows",
                 "yardstick", "dials"), "tuning the engine")
  blueprint <- parsnip::linear_reg(penalty = tune::tune(),
                                   mixture = tune::tune())
  grid <- expand.grid(penalty = 10^seq(-3, 0.5, length.out = 6),
                      mixture = c(0.5, 1))
  set.seed(20)
  folds <- rsample::vfold_cv(mtcars, v = 3)
  # counts the paths kovra fits during the tuning
  fits <- new.env()
  fits$n <- 0L
  suppressMessages(trace(
    "kovra_parsnip_fit", bquote(assign("n", .(fits)$n + 1L, .(fits))),
    print = FALSE,
    where = asNamespace("kovra")))
  on.exit(suppressMessages(
    untrace("kovra_parsnip_fit", where = asNamespace("kovra"))))
  tuned <- lapply(c(kovra = "kovra", glmnet = "glmnet"), function(engine) {
    thresh <- if (engine == "kovra") 1e-12 else 1e-14
    wf <- workflows::add_formula(
      workflows::add_model(workflows::workflow(),
                           parsnip::set_engine(blueprint, engine,
                                               thresh = thresh)),
      mpg ~ .)
    res <- tune::tune_grid(wf, resamples = folds, grid = grid,
                           metrics = yardstick::metric_set(yardstick::rmse))
    list(best = tune::select_best(res, metric = "rmse"),
         metrics = tune::collect_metrics(res))
  })
  # one path per resample and mixture, not one per grid point
  expect_identical(fits$n, nrow(folds) * 2L)
  expect_identical(nrow(tuned$kovra$metrics), nrow(grid))
  expect_identical(tuned$kovra$best[c("penalty", "mixture")],
                   tuned$glmnet$best[c("penalty", "mixture")])
  expect_equal(tuned$kovra$metrics$mean, tuned$glmnet$metrics$mean,
               tolerance = 1e-5)
})

test_that("the engine is registered whichever package loads first", {
  skip_without("parsnip", "registering the engine")
  skip_on_cran()
  # registering again, as a reload of kovra does, changes nothing
  before <- parsnip::get_model_env()$linear_reg_args
  expect_silent(kovra:::register_parsnip_engine())
  expect_silent(kovra:::register_parsnip_hook())
  expect_identical(parsnip::get_model_env()$linear_reg_args, before)
  hooks <- getHook(packageEvent("parsnip", "onLoad"))
  expect_identical(
    sum(vapply(hooks, function(h) isTRUE(attr(h, "kovra_engine")), NA)), 1L)

  # A fresh session, loading kovra first, then (after unloading both)
  # parsnip first: parsnip's registry is rebuilt on reloading.
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "engines <- function() paste(sort(c(",
    "  parsnip::show_engines('linear_reg')$engine,",
    "  parsnip::show_engines('logistic_reg')$engine)), collapse = ' ')",
    "library(kovra)",
    "cat(isNamespaceLoaded('parsnip'), '\\n')",
    "library(parsnip)",
    "cat(engines(), '\\n')",
    "detach('package:kovra', unload = TRUE)",
    "detach('package:parsnip', unload = TRUE)",
    "library(parsnip)",
    "cat(engines(), '\\n')",
    "library(kovra)",
    "cat(engines(), '\\n')"), script)
  out <- suppressWarnings(system2(
    file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
    stdout = TRUE, stderr = TRUE,
    env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":"))))
  expect_identical(out[1], "FALSE ")
  expect_match(out[2], "kovra kovra", fixed = TRUE)
  expect_no_match(out[3], "kovra", fixed = TRUE)
  expect_match(out[4], "kovra kovra", fixed = TRUE)
})
