# Relaxed fits (relax = TRUE): the unpenalised refits on each penalty's
# support against glmnet's, their certificates, the blends with gamma, and
# cross-validation over lambda and gamma against cv.glmnet's on fixed folds.

# The unpenalised objective (glmnet's with lambda = 0) of each relaxed fit.
relaxed_objective <- function(relaxed, x, y, ...) {
  beta <- as.matrix(relaxed$beta)
  vapply(seq_along(relaxed$lambda), function(j) {
    glmnet_objective(x, y, relaxed$a0[j], beta[, j], 0, ...)
  }, double(1))
}

supports_of <- function(beta) {
  beta <- as.matrix(beta)
  apply(beta != 0, 2L, function(on) paste(which(on), collapse = ","))
}

# kovra's and glmnet's relaxed fits of the same data: glmnet's penalties
# and omissions, refits at least as good as glmnet's where the supports
# agree (kovra's are certified), and the same blended predictions.
expect_relaxed_like_glmnet <- function(x, y, label, family = "gaussian",
                                       weights = NULL, offset = NULL, ...) {
  fit <- kovra(x, y, family = family, weights = weights, offset = offset,
               relax = TRUE, ...)
  # Through do.call(), so that the call glmnet's refits update holds the
  # values rather than names of this frame.
  ref <- do.call(glmnet::glmnet, list(x, y, family = family,
                                      weights = weights, offset = offset,
                                      relax = TRUE, thresh = 1e-14, ...))
  expect_s3_class(fit, c("relaxed_kovra", "kovra"), exact = TRUE)
  expect_s3_class(fit$relaxed, "kovra", exact = TRUE)
  r <- fit$relaxed
  k <- min(length(fit$lambda), length(ref$lambda))
  expect_equal(fit$lambda[seq_len(k)], ref$lambda[seq_len(k)],
               tolerance = 1e-8, label = paste(label, "lambda"))
  kr <- sum(r$lambda >= fit$lambda[k])
  expect_equal(r$lambda[seq_len(kr)], ref$relaxed$lambda[seq_len(kr)],
               tolerance = 1e-8, label = paste(label, "relaxed lambda"))
  expect_identical(names(r$a0), colnames(r$beta))
  expect_identical(names(r$a0), names(fit$a0)[match(r$lambda, fit$lambda)])
  # Each relaxed fit lives on its penalised fit's support, and is certified.
  on_path <- match(r$lambda, fit$lambda)
  pen <- supports_of(fit$beta)
  relaxed_on <- as.matrix(r$beta) != 0
  expect_true(all(!relaxed_on | as.matrix(fit$beta)[, on_path] != 0),
              label = paste(label, "relaxed within support"))
  expect_true(all(r$converged), label = paste(label, "certified"))
  expect_true(all(r$gap <= fit$thresh))
  expect_identical(r$refits_certified, r$refits)
  nonempty <- unique(pen[on_path][fit$df[on_path] > 0])
  expect_identical(r$refits, length(nonempty),
                   label = paste(label, "one refit per support"))
  # Where both have refitted the same support, kovra's objective is at
  # least as low as glmnet's, up to its certified gap.
  args <- list(family = family, weights = weights, offset = offset)
  mine <- do.call(relaxed_objective, c(list(r, x, y), args))
  theirs <- do.call(relaxed_objective, c(list(ref$relaxed, x, y), args))
  same <- which(pen[on_path][seq_len(kr)] ==
                  supports_of(ref$relaxed$beta)[seq_len(kr)])
  expect_gt(length(same), 0.8 * kr)
  expect_true(all(mine[same] <= theirs[same] + 1e-6 * abs(theirs[same])),
              label = paste(label, "objective"))
  expect_equal(mine[same], theirs[same], tolerance = 1e-5,
               label = paste(label, "objective"))
  # Blends between and on the penalties, at the same (relative) accuracy.
  s <- fit$lambda[c(3, 8)] * c(1, 0.97)
  for (g in c(0, 0.4)) {
    if (is.null(offset)) {
      mine <- predict(fit, x, s = s, gamma = g)
      theirs <- predict(ref, x, s = s, gamma = g)
    } else {
      mine <- predict(fit, x, s = s, gamma = g, newoffset = offset)
      theirs <- predict(ref, x, s = s, gamma = g, newoffset = offset)
    }
    expect_equal(mine, theirs, tolerance = 1e-4,
                 label = paste(label, "gamma", g))
  }
  invisible(fit)
}

test_that("relaxed fits agree with glmnet's on real and seeded data", {
  skip_if_not_installed("glmnet")
  skip_if_not_installed("MASS")
  boston <- boston_data()
  ins <- insurance_data()
  wide <- path_data(30, 60, seed = 4, k = 12)
  set.seed(7)
  xb <- matrix(rnorm(120 * 8), 120, 8)
  yb <- rbinom(120, 1, plogis(xb[, 1] - xb[, 2] + 0.5 * xb[, 3]))
  w <- withr_seed(2, runif(nrow(boston$x), 0.5, 2))
  cases <- list(
    list(label = "Boston", x = boston$x, y = boston$y),
    list(label = "Boston, weights, elastic net", x = boston$x, y = boston$y,
         weights = w, alpha = 0.5),
    list(label = "Boston, limits, unpenalised and excluded columns",
         x = boston$x, y = boston$y, lower.limits = -0.5, upper.limits = 3,
         penalty.factor = c(0, rep(1, 12)), exclude = 4),
    # More columns than rows: supports of more than n - 3 are not refitted.
    list(label = "wide", x = wide$X, y = wide$y),
    list(label = "binomial", x = xb, y = yb, family = "binomial"),
    list(label = "poisson, offset, weights", x = ins$x, y = ins$y,
         family = "poisson", offset = ins$offset,
         weights = rep(1:2, length.out = length(ins$y)))
  )
  for (case in cases) {
    do.call(expect_relaxed_like_glmnet, case)
  }
  fit <- kovra(wide$X, wide$y, relax = TRUE)
  expect_lt(length(fit$relaxed$lambda), length(fit$lambda))
  expect_true(all(fit$relaxed$df <= 30 - 3))
})

test_that("penalties sharing a support share one refit", {
  boston <- boston_data()
  fit <- kovra(boston$x, boston$y, relax = TRUE, nlambda = 100)
  r <- fit$relaxed
  expect_lt(r$refits, 20L)
  expect_identical(length(r$lambda), length(fit$lambda))
  pen <- supports_of(fit$beta)
  same <- which(pen[-1L] == pen[-length(pen)]) + 1L
  expect_identical(unname(as.matrix(r$beta[, same])),
                   unname(as.matrix(r$beta[, same - 1L])))
  expect_identical(r$npasses, as.integer(sum(r$passes)))
  # The empty model's relaxed fit is its penalised fit.
  expect_identical(unname(r$a0[1L]), unname(fit$a0[1L]))
  expect_identical(r$gap[1L], fit$gap[1L])
})

test_that("a sparse or big.matrix design gives the dense design's relaxed fits", {
  data <- path_data(80, 12, seed = 3)
  relaxed <- function(x) {
    kovra(x, data$y, relax = TRUE, nlambda = 30, thresh = 1e-13)$relaxed
  }
  dense <- relaxed(data$X)
  sparse <- relaxed(Matrix::Matrix(data$X, sparse = TRUE))
  expect_equal(as.matrix(sparse$beta), as.matrix(dense$beta),
               tolerance = 1e-6)
  expect_equal(sparse$a0, dense$a0, tolerance = 1e-6)
  skip_if_not_installed("bigmemory")
  big <- relaxed(bigmemory::as.big.matrix(data$X, type = "double"))
  expect_equal(as.matrix(big$beta), as.matrix(dense$beta), tolerance = 1e-6)
})

test_that("predict and coef blend the fits in glmnet's shapes", {
  data <- path_data(30, 60, seed = 4, k = 12)
  fit <- kovra(data$X, data$y, relax = TRUE)
  r <- fit$relaxed
  plain <- kovra(data$X, data$y)
  expect_identical(coef(fit), coef(plain))
  expect_identical(predict(fit, data$X, s = 0.3, gamma = 1),
                   predict(plain, data$X, s = 0.3))
  # gamma = 0 is the relaxed fit, and the blend is linear in gamma.
  on <- match(r$lambda, fit$lambda)
  expect_equal(coef(fit, s = r$lambda, gamma = 0),
               coef(r, s = r$lambda), ignore_attr = TRUE)
  pen <- as.matrix(coef(fit, s = r$lambda[5], gamma = 1))
  rel <- as.matrix(coef(fit, s = r$lambda[5], gamma = 0))
  expect_equal(as.matrix(coef(fit, s = r$lambda[5], gamma = 0.25)),
               0.25 * pen + 0.75 * rel)
  # Penalties without a relaxed fit borrow that of the smallest penalty
  # with one, as glmnet's.
  missing <- which(is.na(match(fit$lambda, r$lambda)))
  expect_gt(length(missing), 0L)
  expect_equal(as.matrix(coef(fit, s = fit$lambda[missing], gamma = 0)),
               as.matrix(coef(r, s = rep(min(r$lambda), length(missing)))),
               ignore_attr = TRUE)
  # Several gammas: a list named by them, each of predict.kovra's shape.
  many <- predict(fit, data$X[1:3, ], s = c(1, 0.5), gamma = c(0, 0.5, 1))
  expect_named(many, c("0.0", "0.5", "1.0"))
  expect_identical(dim(many[[2]]), c(3L, 2L))
  expect_identical(colnames(many[[2]]), c("s1", "s2"))
  cf <- coef(fit, s = 0.5, gamma = c(0, 1))
  expect_s4_class(cf[[1]], "dgCMatrix")
  expect_identical(dim(cf[[1]]), c(61L, 1L))
  nz <- predict(fit, s = r$lambda[3], gamma = 0, type = "nonzero")
  expect_identical(nz[[1]], unname(which(r$beta[, 3] != 0)))
  # plot() draws one blend over the refitted penalties.
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(fit, gamma = 0, xvar = "lambda"))
  expect_output(print(fit), "%Dev R")
  expect_output(print(fit), paste0(
    "Relaxed: ", r$refits, " refits for ", length(r$lambda),
    " penalties, all within a relative duality gap of 1e-07"), fixed = TRUE)
})

test_that("binomial blends predict probabilities and classes", {
  set.seed(11)
  x <- matrix(rnorm(90 * 5), 90, 5)
  y <- factor(ifelse(x[, 1] + rnorm(90) > 0, "yes", "no"))
  fit <- kovra(x, y, family = "binomial", relax = TRUE, nlambda = 20)
  link <- predict(fit, x[1:4, ], s = 0.05, gamma = 0.5)
  expect_equal(predict(fit, x[1:4, ], s = 0.05, gamma = 0.5,
                       type = "response"), 1 / (1 + exp(-link)))
  cls <- predict(fit, x[1:4, ], s = 0.05, gamma = 0.5, type = "class")
  expect_identical(as.vector(cls), ifelse(link > 0, "yes", "no")[, 1])
})

test_that("cross-validation chooses cv.glmnet's lambda and gamma on fixed folds", {
  skip_if_not_installed("glmnet")
  skip_if_not_installed("MASS")
  boston <- boston_data()
  ins <- insurance_data()
  set.seed(7)
  xb <- matrix(rnorm(150 * 8), 150, 8)
  yb <- rbinom(150, 1, plogis(xb[, 1] - xb[, 2] + 0.5 * xb[, 3]))
  cases <- list(
    list(label = "Boston mse", x = boston$x, y = boston$y, nfolds = 5L),
    list(label = "Boston mae, gammas without 1", x = boston$x, y = boston$y,
         nfolds = 4L, type.measure = "mae", gamma = c(0.5, 0)),
    list(label = "binomial deviance", x = xb, y = yb, nfolds = 5L,
         family = "binomial"),
    list(label = "binomial class", x = xb, y = yb, nfolds = 5L,
         family = "binomial", type.measure = "class"),
    # AUC counts ranks, so two predictions closer than the fits' accuracy
    # can swap: kovra's default certificate (1e-7) matches glmnet's thresh
    # 1e-14 fits in objective, not in every rank, so this case is fitted
    # to 1e-9.
    list(label = "binomial auc", x = xb, y = yb, nfolds = 3L,
         family = "binomial", type.measure = "auc", thresh = 1e-9),
    list(label = "poisson with offset", x = ins$x, y = ins$y, nfolds = 4L,
         family = "poisson", offset = ins$offset)
  )
  for (case in cases) {
    label <- case$label
    foldid <- rep_len(seq_len(case$nfolds), length(case$y))
    args <- case[setdiff(names(case), c("label", "nfolds"))]
    cv <- do.call(cv_kovra, c(args, list(foldid = foldid, relax = TRUE,
                                         keep = TRUE)))
    ref <- do.call(glmnet::cv.glmnet, c(args[names(args) != "thresh"], list(
      foldid = foldid, relax = TRUE, keep = TRUE, thresh = 1e-14)))
    expect_s3_class(cv, c("cv_relaxed_kovra", "cv_kovra"), exact = TRUE)
    expect_s3_class(cv$kovra.fit, "relaxed_kovra")
    expect_identical(cv$relaxed$gamma, ref$relaxed$gamma)
    expect_identical(names(cv$relaxed$statlist), names(ref$relaxed$statlist))
    expect_identical(names(cv$fit.preval), names(ref$fit.preval))
    for (i in seq_along(ref$relaxed$statlist)) {
      mine <- cv$relaxed$statlist[[i]]
      theirs <- ref$relaxed$statlist[[i]]
      expect_named(mine, names(theirs))
      expect_equal(mine$lambda, theirs$lambda, tolerance = 1e-8)
      expect_equal(mine$cvm, theirs$cvm, tolerance = 1e-4,
                   label = paste(label, names(ref$relaxed$statlist)[i]))
      expect_equal(mine$cvsd, theirs$cvsd, tolerance = 1e-3)
      expect_equal(mine$nzero, theirs$nzero)
    }
    for (field in c("lambda.min", "lambda.1se", "gamma.min", "gamma.1se")) {
      expect_equal(cv$relaxed[[field]], ref$relaxed[[field]],
                   tolerance = 1e-8, label = paste(label, field))
    }
    expect_identical(cv$relaxed$index, ref$relaxed$index)
    expect_equal(cv$relaxed$nzero.min, unname(ref$relaxed$nzero.min))
    # The fields of cv_kovra() itself are those of the penalised path.
    expect_equal(cv$cvm, ref$cvm, tolerance = 1e-4, label = label)
    expect_equal(cv$lambda.min, ref$lambda.min, tolerance = 1e-8)
  }
})

test_that("the penalised fields of a relaxed cross-validation are cv_kovra()'s", {
  data <- path_data(60, 8, seed = 4)
  foldid <- rep_len(1:4, 60)
  plain <- cv_kovra(data$X, data$y, foldid = foldid, keep = TRUE)
  cv <- cv_kovra(data$X, data$y, foldid = foldid, keep = TRUE, relax = TRUE)
  for (field in c("lambda", "cvm", "cvsd", "nzero", "lambda.min",
                  "lambda.1se", "index", "nfolds", "foldid")) {
    expect_identical(cv[[field]], plain[[field]], label = field)
  }
  expect_identical(cv$fit.preval[["g:1"]], plain$fit.preval)
  expect_identical(cv$relaxed$statlist[["g:1"]]$cvm, plain$cvm)
  expect_identical(cv$call$relax, TRUE)
  expect_null(cv$kovra.fit$call$gamma)
  expect_identical(cv$glmnet.fit, cv$kovra.fit)

  # coef() and predict() take the chosen pair, named choices as cv_kovra's.
  r <- cv$relaxed
  expect_identical(coef(cv), coef(cv$kovra.fit, s = r$lambda.1se,
                                  gamma = r$gamma.1se))
  expect_identical(coef(cv, s = "lambda.min"),
                   coef(cv$kovra.fit, s = r$lambda.min, gamma = r$gamma.min))
  expect_identical(colnames(coef(cv)), "s1")
  p <- predict(cv, data$X[1:2, ], s = "lambda.min", gamma = 0)
  expect_identical(colnames(p), "lambda.min")
  expect_identical(p, predict(cv$kovra.fit, data$X[1:2, ],
                              s = c(lambda.min = r$lambda.min), gamma = 0))
  expect_identical(predict(cv, data$X[1:2, ], s = 0.1, gamma = "gamma.min"),
                   predict(cv$kovra.fit, data$X[1:2, ], s = 0.1,
                           gamma = r$gamma.min))
  expect_output(print(cv), "Gamma Index")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(cv))
  expect_invisible(plot(cv, se.bands = FALSE, main = "relaxed"))
})

test_that("a relaxed Cox cross-validation by the C-index chooses its largest", {
  skip_if_not_installed("survival")
  # The C-index is the one measure besides the AUC that a better fit
  # raises: the pair (lambda, gamma) chosen is the largest, not the
  # smallest (which would be the null model's).
  set.seed(3)
  n <- 200
  x <- matrix(rnorm(n * 10), n, 10)
  y <- survival::Surv(rexp(n, exp(x[, 1] - x[, 2])), rbinom(n, 1, 0.7))
  cv <- cv_kovra(x, y, family = "cox", type.measure = "C", relax = TRUE,
                 foldid = rep_len(1:5, n))
  r <- cv$relaxed
  best <- max(vapply(r$statlist, function(s) max(s$cvm), double(1)))
  g <- match(r$gamma.min, r$gamma)
  expect_identical(r$statlist[[g]]$cvm[r$index["min", "Lambda"]], best)
  expect_gt(best, 0.7)
  expect_identical(cv$lambda.min, cv$lambda[which.max(cv$cvm)])
})

# The value of `expr` and the warnings it gave, muffled.
with_warnings <- function(expr) {
  warnings <- list()
  value <- withCallingHandlers(expr, warning = function(w) {
    warnings[[length(warnings) + 1L]] <<- w
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = warnings)
}

messages_like <- function(warnings, pattern) {
  Filter(function(w) grepl(pattern, conditionMessage(w), fixed = TRUE),
         warnings)
}

test_that("refits that miss their certificate are recorded and warned about once", {
  data <- path_data(50, 20, seed = 9, rho = 0.9)
  run <- with_warnings(kovra(data$X, data$y, relax = TRUE, nlambda = 10,
                             maxit = 2, thresh = 1e-14))
  fit <- run$value
  refit <- messages_like(run$warnings, "unpenalised refits of the relaxed")
  expect_length(refit, 1L)
  expect_s3_class(refit[[1]], "kovra_not_certified")
  r <- fit$relaxed
  expect_lt(r$refits_certified, r$refits)
  expect_false(all(r$converged))
  expect_output(print(fit), "Relaxed, not certified: ", fixed = TRUE)
  # In the folds the refits count with the penalties' one warning.
  run <- with_warnings(cv_kovra(data$X, data$y, relax = TRUE, nlambda = 10,
                                maxit = 2, thresh = 1e-14,
                                foldid = rep_len(1:3, 50)))
  folds <- messages_like(run$warnings, "in 3 of 3 folds")
  expect_length(folds, 1L)
  expect_s3_class(folds[[1]], "kovra_not_certified")
})

test_that("small folds are warned about once, not once per gamma", {
  x <- as.matrix(mtcars[, -1])
  run <- with_warnings(cv_kovra(x, mtcars$mpg, nfolds = 16, relax = TRUE,
                                nlambda = 10))
  expect_length(run$warnings, 1L)
  expect_match(conditionMessage(run$warnings[[1]]),
               "fewer than 3 observations per fold", fixed = TRUE)
  expect_length(run$value$relaxed$statlist, 5L)
})

test_that("bad relax and gamma arguments are refused, saying what to do", {
  data <- path_data(40, 6, seed = 2)
  fit <- kovra(data$X, data$y, relax = TRUE, nlambda = 10)
  plain <- kovra(data$X, data$y, nlambda = 10)
  cv <- cv_kovra(data$X, data$y, relax = TRUE, nlambda = 10,
                 foldid = rep_len(1:3, 40))
  bad_gamma <- paste0(
    "'gamma' must be numbers between 0 and 1 (the weight of the penalised ",
    "fit against the relaxed one: 1 the penalised fit, 0 the relaxed), not ")
  cases <- list(
    list(quote(kovra(data$X, data$y, relax = NA)),
         "'relax' must be TRUE or FALSE, not NA"),
    list(quote(kovra(data$X, data$y, relax = "yes")),
         "'relax' must be TRUE or FALSE, not \"yes\""),
    list(quote(kovra(data$X, data$y, gamma = 0.5)), paste0(
      "kovra() has no argument 'gamma'; it weighs the relaxed fits of a ",
      "path fitted with relax = TRUE: give it to predict() or coef() of ",
      "such a fit, or to cv_kovra(relax = TRUE)")),
    list(quote(predict(plain, data$X, gamma = 0.5)), paste0(
      "predict() has no argument 'gamma'; it weighs the relaxed fits of a ",
      "path fitted with relax = TRUE: give it to predict() or coef() of ",
      "such a fit, or to cv_kovra(relax = TRUE)")),
    list(quote(predict(plain, data$X, relax = TRUE)), paste0(
      "predict() has no argument 'relax'; relaxed fits are made by ",
      "kovra(relax = TRUE) or cv_kovra(relax = TRUE)")),
    list(quote(predict(fit, data$X, gamma = 1.5)), paste0(bad_gamma, "1.5")),
    list(quote(coef(fit, gamma = NA_real_)), paste0(bad_gamma, "NA")),
    list(quote(coef(fit, gamma = "min")), paste0(bad_gamma, "\"min\"")),
    list(quote(coef(fit, gamma = numeric())),
         paste0(bad_gamma, "a double vector of length 0")),
    list(quote(cv_kovra(data$X, data$y, gamma = 0.5)), paste0(
      "'gamma' weighs the relaxed fits, which cv_kovra() makes only with ",
      "relax = TRUE; add relax = TRUE or drop 'gamma'")),
    list(quote(cv_kovra(data$X, data$y, relax = TRUE, gamma = c(0, -1))),
         paste0(bad_gamma, "a double vector of length 2")),
    list(quote(coef(cv, gamma = "gamma_min")), paste0(
      "'gamma' must be \"gamma.1se\", \"gamma.min\" or numbers between 0 ",
      "and 1, not \"gamma_min\"")),
    list(quote(coef(cv, s = "lambda_min")), paste0(
      "'s' must be \"lambda.1se\", \"lambda.min\" or penalties as numbers, ",
      "not \"lambda_min\" (did you mean \"lambda.min\"?)")),
    list(quote(coef(fit, s = 0.123, gamma = 0.5, exact = TRUE,
                    x = data$X, y = data$y)), paste0(
      "exact = TRUE refits the penalised path, not the relaxed fits or ",
      "their blends (gamma < 1); use gamma = 1, or fit again with the ",
      "penalties wanted in 'lambda'")),
    list(quote(plot(fit, gamma = c(0, 1))), paste0(
      "plot() draws one blend: 'gamma' must be a single number, not 2 ",
      "numbers")),
    list(quote(predict(fit, data$X, gamma = 0.5, lambda = 1)),
         "predict() has no argument 'lambda'; use 's'")
  )
  for (case in cases) {
    expect_error_message(eval(case[[1]]), case[[2]])
  }
  # exact = TRUE still refits the penalised path at gamma = 1.
  expect_equal(coef(fit, s = 0.123, exact = TRUE, x = data$X, y = data$y),
               coef(plain, s = 0.123, exact = TRUE, x = data$X, y = data$y))
})

test_that("paths with nothing to refit are relaxed too", {
  data <- path_data(10, 50, seed = 6)
  # Every support larger than the 10 rows less 3: no relaxed fit at all.
  wide <- kovra(data$X, data$y, lambda = c(0.01, 0.005), relax = TRUE)
  expect_identical(dim(wide$relaxed$beta), c(50L, 0L))
  expect_output(print(wide), paste0(
    "Relaxed: no refits; 2 penalties with more than 7 variables not ",
    "refitted"), fixed = TRUE)
  expect_identical(predict(wide, data$X, gamma = 1),
                   predict(wide, data$X))
  expect_error_message(predict(wide, data$X, gamma = 0.5), paste0(
    "no penalty of the path has a relaxed fit: every support has more ",
    "than 10 - 3 variables, which are not refitted without penalty; use ",
    "gamma = 1, or larger penalties"))
  # The empty model is its own relaxed fit.
  empty <- kovra(data$X, data$y, lambda = 1e3, relax = TRUE)
  expect_identical(coef(empty, gamma = 0), coef(empty))
  expect_identical(empty$relaxed$refits, 0L)
})

test_that("a multinomial fit cannot be relaxed, in kovra() or cv_kovra()", {
  message <- paste0(
    "relax = TRUE is not available for family = \"multinomial\": kovra ",
    "relaxes fits with one coefficient per variable; fit without relax")
  x <- as.matrix(iris[, 1:4])
  expect_error_message(kovra(x, iris$Species, family = "multinomial",
                             relax = TRUE), message)
  expect_error_message(cv_kovra(x, iris$Species, family = "multinomial",
                                relax = TRUE, nfolds = 3), message)
})

test_that("a database table cannot be relaxed", {
  for (pkg in c("DBI", "RSQLite", "dplyr", "dbplyr")) {
    skip_if_not_installed(pkg)
  }
  con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  on.exit(DBI::dbDisconnect(con))
  frame <- data.frame(path_data(30, 3, seed = 1)$X, y = rnorm(30))
  DBI::dbWriteTable(con, "d", frame)
  tbl <- dplyr::tbl(con, "d")
  message <- paste0(
    "relax = TRUE is not available for a fit on a database table: the ",
    "refits need the rows, which kovra does not keep; read the table into ",
    "R (or a big.matrix) to relax the fits")
  expect_error_message(kovra(tbl, "y", relax = TRUE), message)
  expect_error_message(cv_kovra(tbl, "y", relax = TRUE, nfolds = 3), message)
})
