# The path: glmnet's calls give glmnet's solutions (compared by the
# objective glmnet defines, and by exact limits and exclusions), the
# generated sequence, the data kovra accepts, and the checks in front of it.

# Seeded sparse design: about 20% non-zero, columns on different scales.
sparse_data <- function(n, p, seed, binomial = FALSE) {
  withr_seed(seed, {
    x <- Matrix::rsparsematrix(n, p, density = 0.2,
                               rand.x = function(k) rnorm(k, 2))
    x <- x %*% Matrix::Diagonal(x = exp(seq(-1, 1, length.out = p)))
    x <- methods::as(x, "CsparseMatrix")
    eta <- drop(as.matrix(x[, 1:4]) %*% c(1, -1, 0.5, 0.5))
    y <- if (binomial) as.double(runif(n) < plogis(eta - mean(eta))) else
      eta + rnorm(n)
    list(x = x, y = y)
  })
}

# A case where the sequential strong rule leaves out a column that is in
# the solution at the next penalty: x3 is uncorrelated with y but
# correlated 0.7 with x1 and x2, so once both are in the model |x3' r| / n
# grows 1.4 times as fast as lambda falls.
strong_rule_data <- function() {
  n <- 100
  p <- 40
  q <- withr_seed(3, qr.Q(qr(matrix(rnorm(n * p), n, p)))) * sqrt(n)
  x <- q
  x[, 3] <- 0.7 * q[, 1] + 0.7 * q[, 2] + sqrt(0.02) * q[, 3]
  x[, 4:6] <- 0.6 * q[, 1] + 0.8 * q[, 4:6]
  y <- 10 * (x[, 1] + x[, 2] - 1.4 * x[, 3])
  list(x = x, y = y, lambda = c(1, 0.55) * max(abs(crossprod(x, y))) / n)
}

# One row per glmnet call: the data and the arguments as given to both.
glmnet_cases <- function(family) {
  boston <- boston_data()
  tall <- path_data(120, 15, seed = 11)
  tall$X[, 7] <- 2.5                   # a constant column
  wide <- path_data(40, 80, seed = 12)
  n <- nrow(boston$x)
  w <- withr_seed(5, runif(n, 0, 2))
  off <- withr_seed(6, rnorm(n))
  if (family == "gaussian") {
    sp <- sparse_data(150, 30, seed = 13)
    rule <- strong_rule_data()
    return(list(
      boston = list(x = boston$x, y = boston$y, args = list()),
      boston_weights_offset = list(x = boston$x, y = boston$y,
        args = list(weights = w, offset = off)),
      boston_elastic_raw = list(x = boston$x, y = boston$y,
        args = list(alpha = 0.3, standardize = FALSE)),
      tall_no_intercept = list(x = tall$X, y = tall$y,
        args = list(intercept = FALSE, nlambda = 30)),
      tall_factors = list(x = tall$X, y = tall$y, args = list(
        penalty.factor = c(0, 2, rep(1, 10), Inf, 1, 0.5), exclude = c(4, 9),
        nlambda = 40)),
      tall_limits = list(x = tall$X, y = tall$y, args = list(
        lower.limits = c(-0.5, rep(-Inf, 14)), upper.limits = 0.8,
        nlambda = 40)),
      wide = list(x = wide$X, y = wide$y, args = list(nlambda = 40)),
      wide_elastic = list(x = wide$X, y = wide$y,
        args = list(alpha = 0.5, lambda.min.ratio = 0.05)),
      boston_ridge = list(x = boston$x, y = boston$y, args = list(alpha = 0)),
      wide_ridge_weights = list(x = wide$X, y = wide$y,
        args = list(alpha = 0, weights = w[1:40], nlambda = 40)),
      sparse = list(x = sp$x, y = sp$y, args = list(nlambda = 40)),
      sparse_raw_weights = list(x = sp$x, y = sp$y, args = list(
        standardize = FALSE, intercept = FALSE, weights = sp$y^2 + 0.1,
        nlambda = 40)),
      strong_rule_miss = list(x = rule$x, y = rule$y, args = list(
        lambda = rule$lambda, intercept = FALSE, standardize = FALSE))
    ))
  }
  if (family == "poisson") {
    ins <- insurance_data()
    quine <- quine_data()
    sim <- count_data(400, 30, seed = 16)
    sc <- count_data(300, 40, seed = 17)
    sc$x[abs(sc$x) < 1] <- 0
    sc$x <- Matrix::Matrix(sc$x, sparse = TRUE)
    wq <- withr_seed(9, runif(nrow(quine$x), 0.2, 3))
    wide_counts <- count_data(50, 90, seed = 18)
    return(list(
      insurance_exposure = list(x = ins$x, y = ins$y,
        args = list(offset = ins$offset)),
      quine = list(x = quine$x, y = quine$y, args = list()),
      quine_weights_elastic = list(x = quine$x, y = quine$y,
        args = list(weights = wq, alpha = 0.5)),
      simulated_exposure = list(x = sim$x, y = sim$y,
        args = list(offset = sim$offset, nlambda = 50)),
      simulated_limits_factors = list(x = sim$x, y = sim$y, args = list(
        offset = sim$offset, lower.limits = -0.2,
        upper.limits = c(0.3, rep(Inf, 29)),
        penalty.factor = c(0, 1, 2, rep(1, 27)), exclude = 5, nlambda = 40)),
      simulated_raw_no_intercept = list(x = sim$x, y = sim$y, args = list(
        offset = sim$offset + 0.3, standardize = FALSE, intercept = FALSE,
        nlambda = 30)),
      sparse = list(x = sc$x, y = sc$y,
        args = list(offset = sc$offset, nlambda = 40)),
      wide = list(x = wide_counts$x, y = wide_counts$y, args = list(
        offset = wide_counts$offset, nlambda = 30, lambda.min.ratio = 0.05)),
      insurance_ridge = list(x = ins$x, y = ins$y,
        args = list(offset = ins$offset, alpha = 0, nlambda = 50))
    ))
  }
  pima <- pima_data()
  sb <- sparse_data(200, 25, seed = 14, binomial = TRUE)
  wb <- path_data(60, 100, seed = 15)
  wb$y <- as.double(wb$y > median(wb$y))
  pw <- withr_seed(7, runif(nrow(pima$x), 0.2, 3))
  poff <- withr_seed(8, rnorm(nrow(pima$x), sd = 0.5))
  list(
    pima = list(x = pima$x, y = pima$y, args = list(nlambda = 40)),
    pima_weights_offset_elastic = list(x = pima$x, y = pima$y, args = list(
      weights = pw, offset = poff, alpha = 0.5, nlambda = 40)),
    pima_limits_factors = list(x = pima$x, y = pima$y, args = list(
      lower.limits = -0.02, upper.limits = c(rep(Inf, 6), 0.5),
      penalty.factor = c(1, 0, 1, 1, 2, 1, 1), exclude = 3, nlambda = 40)),
    pima_raw_no_intercept = list(x = pima$x, y = pima$y, args = list(
      standardize = FALSE, intercept = FALSE, nlambda = 30)),
    sparse = list(x = sb$x, y = sb$y, args = list(nlambda = 40)),
    wide = list(x = wb$X, y = wb$y, args = list(nlambda = 30)),
    pima_ridge = list(x = pima$x, y = pima$y, args = list(alpha = 0)),
    wide_ridge_offset = list(x = wb$X, y = wb$y, args = list(
      alpha = 0, offset = withr_seed(10, rnorm(60, sd = 0.5)), nlambda = 30))
  )
}

# Fits each case with kovra and with glmnet at kovra's penalties, and
# checks kovra's objective against glmnet's at every penalty, the limits,
# the exclusions, and the sequence glmnet generates for the same call.
check_against_glmnet <- function(family) {
  for (name in names(cases <- glmnet_cases(family))) {
    case <- cases[[name]]
    args <- c(list(case$x, case$y, family = family), case$args)
    expect_no_warning(fit <- do.call(kovra, args))
    expect_true(all(fit$converged & fit$gap <= 1e-7),
                label = sprintf("%s/%s: every penalty certified", family, name))
    ref_args <- args
    ref_args$lambda <- fit$lambda
    ref_args$thresh <- 1e-14
    ref_args$maxit <- 1e7
    ref <- do.call(glmnet::glmnet, ref_args)
    y <- if (is.factor(case$y)) as.double(case$y == levels(case$y)[2]) else
      case$y
    obj_args <- list(case$x, y, family = family, weights = case$args$weights,
                     offset = case$args$offset,
                     alpha = case$args$alpha %||% 1,
                     penalty.factor = case$args$penalty.factor,
                     exclude = case$args$exclude,
                     standardize = case$args$standardize %||% TRUE)
    ours <- do.call(path_objective, c(list(fit), obj_args))
    theirs <- do.call(path_objective, c(list(ref), obj_args))
    excess <- (ours - theirs) / abs(theirs)
    expect_lt(max(excess), 1e-6,
              label = sprintf("%s/%s: largest relative excess of the objective",
                              family, name))
    expect_equal(fit$dev.ratio, ref$dev.ratio, tolerance = 1e-4,
                 label = sprintf("%s/%s: dev.ratio", family, name))
    expect_equal(fit$nulldev, ref$nulldev, tolerance = 1e-10,
                 label = sprintf("%s/%s: nulldev", family, name))
    beta <- as.matrix(fit$beta)
    p <- ncol(case$x)
    lower <- rep_len(case$args$lower.limits %||% -Inf, p)
    upper <- rep_len(case$args$upper.limits %||% Inf, p)
    expect_true(all(beta >= lower & beta <= upper),
                label = sprintf("%s/%s: limits hold exactly", family, name))
    out <- c(case$args$exclude, which(is.infinite(case$args$penalty.factor)))
    expect_true(all(beta[out, ] == 0),
                label = sprintf("%s/%s: excluded columns stay zero", family, name))
    if (is.null(case$args$lambda)) {
      gen <- do.call(glmnet::glmnet, c(args, thresh = 1e-14))$lambda
      k <- min(length(gen), length(fit$lambda))
      # With an unpenalised column glmnet's largest penalty comes from its
      # own iterative null fit, accurate to about 1e-9.
      expect_equal(fit$lambda[seq_len(k)], gen[seq_len(k)], tolerance = 1e-8,
                   label = sprintf("%s/%s: generated sequence", family, name))
    }
  }
}

test_that("gaussian calls reach glmnet's objective, limits and exclusions", {
  skip_if_not_installed("glmnet")
  skip_if_not_installed("MASS")
  check_against_glmnet("gaussian")
})

test_that("binomial calls reach glmnet's objective, limits and exclusions", {
  skip_if_not_installed("glmnet")
  skip_if_not_installed("MASS")
  skip_without_binomial()
  check_against_glmnet("binomial")
})

test_that("a logistic path certifies its unpenalised end, where the models crawl", {
  skip_if_not_installed("glmnet")
  # Near the end of these paths every column is in the model and the
  # weights p(1 - p) are uneven: capped rounds of coordinate descent each
  # gained only a fixed fraction, so the gap (linear in what is left of the
  # conditions) stalled above thresh: on a third of the penalties of the
  # seeded table, on two of mtcars' (its transmission, nearly separable).
  set.seed(2)
  n <- 300
  p <- 60
  seeded <- ar1_columns(n, p, 0.5)
  b <- c(rnorm(20), rep(0, p - 20))
  cases <- list(
    list(id = "seeded AR(1)", x = seeded,
         y = as.double(runif(n) < plogis(seeded %*% b))),
    list(id = "mtcars am", x = as.matrix(mtcars[-9]), y = mtcars$am))
  for (case in cases) {
    expect_no_warning(fit <- kovra(case$x, case$y, family = "binomial"))
    expect_true(all(fit$converged), label = case$id)
    ref <- glmnet::glmnet(case$x, case$y, family = "binomial",
                          lambda = fit$lambda, thresh = 1e-14, maxit = 1e6)
    ours <- path_objective(fit, case$x, case$y, family = "binomial")
    theirs <- path_objective(ref, case$x, case$y, family = "binomial")
    expect_true(all(ours <= theirs * (1 + 1e-6)), label = case$id)
  }
})

test_that("a GLM path's reported gap bounds its distance to the optimum", {
  skip_if_not_installed("glmnet")
  # Each penalty's `gap` is a duality gap: the objective's excess over the
  # optimum (here glmnet's at thresh 1e-14, or kovra's own where lower) can
  # never exceed it. A loose thresh makes the fits stop early, where a dual
  # point that claimed too much would show: several dual points compete
  # for the certificate, and each must be feasible.
  set.seed(8)
  n <- 200
  p <- 40
  x <- ar1_columns(n, p, 0.7)
  eta <- drop(x[, 1:8] %*% rep(c(1, -1), 4))
  w <- runif(n, 0.5, 2)
  off <- rnorm(n, sd = 0.3)
  sb <- sparse_data(300, 30, seed = 21, binomial = TRUE)
  cases <- list(
    list(id = "binomial", x = x, y = as.double(runif(n) < plogis(eta)),
         family = "binomial", args = list()),
    list(id = "binomial, weights and offset", x = x,
         y = as.double(runif(n) < plogis(eta + off)), family = "binomial",
         args = list(weights = w, offset = off)),
    list(id = "binomial, no intercept", x = x,
         y = as.double(runif(n) < plogis(eta)), family = "binomial",
         args = list(intercept = FALSE)),
    list(id = "binomial, sparse", x = sb$x, y = sb$y, family = "binomial",
         args = list()),
    list(id = "poisson", x = x, y = rpois(n, exp(0.3 * eta)),
         family = "poisson", args = list()))
  for (case in cases) {
    for (thresh in c(1e-3, 1e-5)) {
      id <- sprintf("%s, thresh %g", case$id, thresh)
      fit <- do.call(kovra, c(list(case$x, case$y, family = case$family,
                                   thresh = thresh), case$args))
      ref <- do.call(glmnet::glmnet,
                     c(list(case$x, case$y, family = case$family,
                            lambda = fit$lambda, thresh = 1e-14,
                            maxit = 1e7), case$args))
      obj_args <- list(x = case$x, y = case$y, family = case$family,
                       weights = case$args$weights,
                       offset = case$args$offset)
      ours <- do.call(path_objective, c(list(fit), obj_args))
      theirs <- do.call(path_objective, c(list(ref), obj_args))
      excess <- (ours - pmin(ours, theirs)) / ours
      expect_true(all(fit$converged), label = id)
      expect_true(all(excess <= fit$gap + 1e-12),
                  label = sprintf("%s: largest excess over gap %.3g", id,
                                  max(excess - fit$gap)))
    }
  }
})

test_that("poisson calls reach glmnet's objective, limits and exclusions", {
  skip_if_not_installed("glmnet")
  skip_if_not_installed("MASS")
  check_against_glmnet("poisson")
})

test_that("every lasso fit satisfies the optimality conditions", {
  data <- path_data(60, 8, seed = 3)
  for (intercept in c(TRUE, FALSE)) {
    for (standardize in c(TRUE, FALSE)) {
      fit <- kovra(data$X, data$y, nlambda = 15, intercept = intercept,
                   standardize = standardize, thresh = 1e-10)
      beta <- as.matrix(fit$beta)
      for (j in seq_along(fit$lambda)) {
        kkt <- path_kkt(data$X, data$y, fit$a0[j], beta[, j], fit$lambda[j],
                        intercept, standardize)
        expect_lt(kkt[["kkt"]], 1e-5 * fit$lambda[1])
        expect_lt(kkt[["mean_residual"]], 1e-6)
      }
    }
  }
})

test_that("at lambda = 0 the fit is least squares, with lm's R-squared", {
  data <- path_data(80, 4, seed = 5, rho = 0)
  for (intercept in c(TRUE, FALSE)) {
    fit <- kovra(data$X, data$y, lambda = 0, intercept = intercept,
                 thresh = 1e-10)
    ols <- if (intercept) lm(data$y ~ data$X) else lm(data$y ~ data$X - 1)
    expect_equal(unname(c(if (intercept) fit$a0, as.matrix(fit$beta))),
                 unname(coef(ols)), tolerance = 1e-6)
    expect_equal(fit$dev.ratio, summary(ols)$r.squared, tolerance = 1e-8)
  }
})

test_that("the generated sequence starts where the solution stops being zero", {
  data <- path_data(40, 6, seed = 8)
  xs <- scale(data$X, scale = apply(data$X, 2, sd_n))
  lmax <- max(abs(crossprod(xs, data$y - mean(data$y)))) / 40
  fit <- kovra(data$X, data$y, nlambda = 12, lambda.min.ratio = 0.02)
  expect_equal(fit$lambda[1], lmax, tolerance = 1e-10)
  expect_equal(fit$lambda[12], 0.02 * lmax, tolerance = 1e-10)
  expect_equal(diff(log(fit$lambda)), rep(log(0.02) / 11, 11), tolerance = 1e-8)
  expect_identical(fit$df[1], 0L)
  expect_equal(unname(fit$a0[1]), mean(data$y), tolerance = 1e-12)
  expect_identical(fit$dev.ratio[1], 0)
  below <- kovra(data$X, data$y, lambda = lmax * (1 - 1e-4), thresh = 1e-12)
  expect_identical(below$df, 1L)
  # The default smallest ratio depends on the shape of x, as in glmnet.
  for (shape in list(c(30, 10, 1e-4), c(10, 30, 0.01))) {
    d <- path_data(shape[1], shape[2], seed = 2, k = 2)
    f <- kovra(d$X, d$y, nlambda = 5, dfmax = 1000)
    expect_equal(f$lambda[length(f$lambda)] / f$lambda[1],
                 shape[3]^((length(f$lambda) - 1) / 4), tolerance = 1e-8)
  }
})

test_that("generated sequences start and end where glmnet's do", {
  skip_if_not_installed("glmnet")
  skip_if_not_installed("MASS")
  pima <- MASS::Pima.tr
  x <- as.matrix(pima[, 1:7])
  y <- as.numeric(pima$type == "Yes")
  biopsy <- stats::na.omit(MASS::biopsy)
  set.seed(2)
  offset <- rnorm(nrow(x), sd = 0.3)
  # glmnet ends a logistic sequence on an absolute growth of the deviance
  # ratio and a least-squares one on a relative growth, and drops the rule
  # when a coefficient has a limit at 0 (the last case runs all 100).
  cases <- list(
    pima = list(x = x, y = y, family = "binomial", args = list()),
    biopsy = list(x = as.matrix(biopsy[, 2:10]),
                  y = as.numeric(biopsy$class == "malignant"),
                  family = "binomial", args = list()),
    offset_limit_at_zero = list(x = x, y = y, family = "binomial",
      args = list(offset = offset, penalty.factor = c(0, rep(1, 6)),
                  lower.limits = c(0, rep(-Inf, 6)))),
    # Ridge: the sequence starts as for alpha = 0.001.
    pima_ridge = list(x = x, y = y, family = "binomial",
                      args = list(alpha = 0)),
    biopsy_ridge = list(x = as.matrix(biopsy[, 3:10]), y = biopsy$V1,
                        family = "gaussian", args = list(alpha = 0)),
    # glmnet ends a Poisson sequence when the deviance ratio grew by less
    # than 1e-4 of itself over four penalties.
    insurance = c(insurance_data()[c("x", "y")], family = "poisson",
                  list(args = list(offset = insurance_data()$offset))),
    quine = c(quine_data(), family = "poisson", list(args = list())),
    counts = c(count_data(500, 20, seed = 4)[c("x", "y")], family = "poisson",
               list(args = list(offset = count_data(500, 20, 4)$offset))),
    counts_limit_at_zero = c(count_data(500, 20, seed = 4)[c("x", "y")],
      family = "poisson", list(args = list(lower.limits = 0))),
    quine_ridge = c(quine_data(), family = "poisson",
                    list(args = list(alpha = 0)))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    k <- do.call(kovra, c(list(case$x, case$y, family = case$family),
                          case$args))
    g <- do.call(glmnet::glmnet, c(list(case$x, case$y,
                                        family = case$family), case$args))
    expect_identical(length(k$lambda), length(g$lambda), label = name)
    expect_equal(k$lambda[1], g$lambda[1], tolerance = 1e-5, label = name)
  }
})

test_that("columns of penalty factor 0 are fitted, within limits, from the first penalty", {
  x <- as.matrix(mtcars[, -1])
  y <- mtcars$mpg
  # Unconstrained, the first column's coefficient alone would be -2.88;
  # its limits hold it at -2 already at the top of the sequence.
  fit <- kovra(x, y, penalty.factor = c(0, rep(1, 9)),
               lower.limits = c(-2, rep(-Inf, 9)),
               upper.limits = c(2, rep(Inf, 9)), nlambda = 10)
  expect_identical(fit$beta[1, 1], -2)
  expect_identical(fit$df[1], 1L)
  expect_true(all(fit$converged))
  expect_equal(unname(fit$a0[1]), mean(y) + 2 * mean(x[, 1]),
               tolerance = 1e-10)
})

test_that("a certificate is reached wherever the answer is", {
  skip_if_not_installed("MASS")
  pima <- MASS::Pima.tr
  x <- as.matrix(pima[, 1:7])
  y <- as.numeric(pima$type == "Yes")
  huge <- x
  huge[, 2] <- huge[, 2] * 1e100
  mt <- as.matrix(mtcars[, -1])
  cases <- list(
    logistic_unpenalised = list(x = x, y = y, family = "binomial",
                                args = list(lambda = 0)),
    logistic_denormal = list(x = x, y = y, family = "binomial",
                             args = list(lambda = 5e-324)),
    gaussian_denormal = list(x = mt, y = mtcars$mpg, family = "gaussian",
                             args = list(lambda = 5e-324)),
    gaussian_huge_column = list(x = huge, y = y, family = "gaussian",
                                args = list(standardize = FALSE)),
    logistic_huge_column = list(x = huge, y = y, family = "binomial",
                                args = list(standardize = FALSE)),
    # a tight thresh on sparse columns, where the rounding a residual
    # gathers over a penalty's sweeps is within reach of the gap asked
    sparse_tight = list(x = Matrix::Matrix(mt, sparse = TRUE),
                        y = mtcars$mpg, family = "gaussian",
                        args = list(weights = rep(c(1, 3), length.out = 32),
                                    nlambda = 20, standardize = FALSE,
                                    thresh = 1e-12))
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    expect_no_warning(
      fit <- do.call(kovra, c(list(case$x, case$y, family = case$family),
                              case$args)))
    expect_true(all(fit$converged), label = name)
    thresh <- if (is.null(case$args$thresh)) 1e-7 else case$args$thresh
    expect_true(all(fit$gap <= thresh), label = name)
  }
  # Unpenalised, the logistic and Poisson fits are glm's.
  fit <- kovra(x, y, family = "binomial", lambda = 0)
  ref <- stats::glm(y ~ x, family = stats::binomial())
  expect_equal(as.numeric(as.matrix(coef(fit))), unname(coef(ref)),
               tolerance = 1e-8)
  quine <- quine_data()
  exposure <- log(seq(1, 3, length.out = nrow(quine$x)))
  expect_no_warning(fit <- kovra(quine$x, quine$y, family = "poisson",
                                 offset = exposure, lambda = 0))
  ref <- stats::glm(quine$y ~ quine$x, family = stats::poisson(),
                    offset = exposure)
  expect_true(fit$converged)
  expect_equal(as.numeric(as.matrix(coef(fit))), unname(coef(ref)),
               tolerance = 1e-8)
})

test_that("the binomial family honours algorithm = \"fista\"", {
  skip_if_not_installed("MASS")
  pima <- MASS::Pima.tr
  x <- as.matrix(pima[, 1:7])
  y <- as.numeric(pima$type == "Yes")
  cd <- kovra(x, y, family = "binomial", nlambda = 20, thresh = 1e-10)
  fista <- kovra(x, y, family = "binomial", nlambda = 20, thresh = 1e-10,
                 algorithm = "fista")
  expect_true(all(fista$converged))
  expect_equal(as.matrix(coef(fista)), as.matrix(coef(cd)), tolerance = 1e-5)
  # Different solvers take different numbers of passes: the setting is
  # not ignored.
  expect_false(identical(cd$passes, fista$passes))
})

test_that("dfmax and pmax, 0 included, cut the path where glmnet's cuts it", {
  skip_if_not_installed("glmnet")
  data <- path_data(60, 12, seed = 9, k = 6)
  given <- c(1, 0.5, 0.2, 0.05)
  # Generated sequences end after the same penalties; with a given one,
  # dfmax is ignored and pmax keeps the penalties before the first that
  # brings in too many variables (glmnet then warns too).
  cases <- list(
    list(args = list(dfmax = 0), cut = FALSE),
    list(args = list(dfmax = 2), cut = FALSE),
    list(args = list(pmax = 0), cut = TRUE),
    list(args = list(dfmax = 0, pmax = 0), cut = TRUE),
    list(args = list(pmax = 1), cut = TRUE),
    list(args = list(pmax = 3), cut = TRUE),
    list(args = list(lambda = given, dfmax = 0), cut = FALSE),
    list(args = list(lambda = given, pmax = 5), cut = TRUE)
  )
  for (case in cases) {
    label <- deparse(case$args)
    call <- c(list(data$X, data$y), case$args)
    ref <- suppressWarnings(do.call(glmnet::glmnet, c(call, thresh = 1e-14)))
    if (case$cut) {
      expect_warning(fit <- do.call(kovra, call), class = "kovra_pmax_reached")
    } else {
      expect_no_warning(fit <- do.call(kovra, call))
    }
    # glmnet stores a placeholder for the first penalty of a one-penalty
    # path; the others are the penalties themselves.
    expect_identical(length(fit$lambda), length(ref$lambda), label = label)
    expect_equal(fit$lambda[-1], ref$lambda[-1], tolerance = 1e-8,
                 label = label)
    expect_identical(unname(as.matrix(fit$beta) != 0),
                     unname(as.matrix(ref$beta) != 0), label = label)
    ever <- sum(Matrix::rowSums(abs(fit$beta)) > 0)
    expect_lte(ever, case$args$pmax %||% Inf)
  }
  one <- suppressWarnings(kovra(data$X, data$y, pmax = 1))
  k <- length(one$lambda)
  expect_warning(kovra(data$X, data$y, pmax = 1), sprintf(paste0(
    "the path stops after %d of 100 penalties (the last, lambda = %s): the ",
    "next would bring more than pmax = 1 variable into the model; raise ",
    "'pmax' for the rest of the path"), k, format(one$lambda[k])),
    fixed = TRUE)
})

test_that("the object carries glmnet's fields and kovra's certificate", {
  data <- path_data(50, 6, seed = 9)
  fit <- kovra(data$X, data$y, lambda = c(0.1, 1, 0.5, 1))
  expect_identical(fit$lambda, c(1, 0.5, 0.1))
  expect_named(fit, c("a0", "beta", "df", "dim", "lambda", "dev.ratio",
                      "nulldev", "npasses", "jerr", "offset", "call", "nobs",
                      "family", "gap", "passes", "converged", "objective",
                      "nvars", "named", "given_names", "alpha", "standardize",
                      "intercept", "thresh", "maxit", "algorithm",
                      "penalty.factor", "lower.limits", "upper.limits",
                      "dfmax", "pmax", "nlambda", "lambda.min.ratio",
                      "fingerprint"))
  expect_s4_class(fit$beta, "dgCMatrix")
  expect_identical(dimnames(fit$beta), list(colnames(data$X), c("s0", "s1", "s2")))
  expect_identical(names(fit$a0), c("s0", "s1", "s2"))
  expect_identical(fit$dim, c(6L, 3L))
  expect_identical(fit$df, as.integer(Matrix::colSums(fit$beta != 0)))
  expect_identical(fit$offset, FALSE)
  expect_identical(fit$nobs, 50L)
  expect_true(all(fit$converged))
  expect_true(all(fit$gap <= fit$thresh))
  expect_true(all(fit$passes >= 1L))
  binomial_fit <- tryCatch(
    kovra(data$X, factor(data$y > 5, labels = c("low", "high")),
          family = "binomial", lambda = 0.05),
    error = function(e) NULL)
  if (!is.null(binomial_fit)) {
    expect_identical(binomial_fit$classnames, c("low", "high"))
  }
})

test_that("data frames and sparse matrices fit as the matrices they hold", {
  data <- path_data(40, 5, seed = 4)
  fit <- kovra(data$X, data$y, nlambda = 10)
  from_frame <- kovra(as.data.frame(data$X), data$y, nlambda = 10)
  expect_equal(from_frame$beta, fit$beta, tolerance = 1e-12)
  from_sparse <- kovra(Matrix::Matrix(data$X, sparse = TRUE), data$y,
                       nlambda = 10)
  expect_equal(as.matrix(from_sparse$beta), as.matrix(fit$beta),
               tolerance = 1e-6)
  expect_message(
    kovra(methods::as(Matrix::Matrix(data$X, sparse = TRUE), "TsparseMatrix"),
          data$y, nlambda = 10),
    "'x' converted from \"dgTMatrix\" to \"dgCMatrix\"", fixed = TRUE)
  unnamed <- kovra(unname(data$X), data$y, nlambda = 10)
  expect_identical(rownames(unnamed$beta), paste0("V", 1:5))
  logical_x <- kovra(data.frame(a = data$X[, 1], b = data$X[, 2] > 0), data$y,
                     lambda = 0.1)
  expect_identical(rownames(logical_x$beta), c("a", "b"))
  one_column <- kovra(data$X[, 1, drop = FALSE], data$y, nlambda = 5)
  expect_identical(one_column$dim[1], 1L)
})

# A sparse column whose mean dwarfs its spread is centred without losing
# its digits: the path is the dense path of the same data, certified at
# every penalty, with no NaN. A spread of 1 about 1e8; the same standardised
# or raw; and a mean of 1e6 whose only zeros sit on rows of weight 0, so
# that its spread is small under the weights alone. Least squares and
# logistic regression alike.
test_that("a sparse column whose mean dwarfs its spread fits as the dense one", {
  data <- path_data(100, 5, seed = 7)
  far <- data$X
  far[, 2] <- far[, 2] + 1e8
  zeros_unweighted <- data$X
  zeros_unweighted[, 3] <- zeros_unweighted[, 3] + 1e6
  zeros_unweighted[1:5, 3] <- 0
  w <- c(rep(0, 5), rep(1, 95))
  set.seed(7)
  event <- stats::rbinom(100, 1, stats::plogis(data$X[, 2] - data$X[, 1]))
  cases <- list(
    list(id = "mean 1e8", x = far),
    list(id = "mean 1e8, raw", x = far, standardize = FALSE),
    list(id = "zeros at weight 0", x = zeros_unweighted, weights = w),
    list(id = "mean 1e8, logistic", x = far, family = "binomial"),
    list(id = "zeros at weight 0, logistic", x = zeros_unweighted,
         weights = w, family = "binomial"))
  for (case in cases) {
    standardize <- !identical(case$standardize, FALSE)
    family <- if (is.null(case$family)) "gaussian" else case$family
    y <- if (family == "binomial") event else data$y
    dense <- kovra(case$x, y, family = family, weights = case$weights,
                   standardize = standardize)
    sparse <- kovra(Matrix::Matrix(case$x, sparse = TRUE), y,
                    family = family, weights = case$weights,
                    standardize = standardize)
    expect_true(all(sparse$converged), label = paste(case$id, "certified"))
    expect_false(anyNA(sparse$beta), label = paste(case$id, "no NaN"))
    expect_equal(sparse$lambda, dense$lambda, tolerance = 1e-10,
                 label = paste(case$id, "lambda"))
    expect_equal(as.matrix(sparse$beta), as.matrix(dense$beta),
                 tolerance = 1e-6, label = paste(case$id, "beta"))
    expect_equal(sparse$a0, dense$a0, tolerance = 1e-6,
                 label = paste(case$id, "a0"))
  }
})

test_that("constant columns get coefficient 0 and leave the rest unchanged", {
  data <- path_data(50, 4, seed = 6)
  # 0.1 is not exact in binary: centred, the column is rounding noise that
  # standardising would blow up if it were not recognised as constant.
  with_constant <- cbind(data$X[, 1:2], k = 0.1, data$X[, 3:4])
  for (intercept in c(TRUE, FALSE)) {
    for (standardize in c(TRUE, FALSE)) {
      lambda <- c(0.5, 0.05)
      fit <- kovra(with_constant, data$y, lambda = lambda, intercept = intercept,
                   standardize = standardize, thresh = 1e-10)
      without <- kovra(data$X, data$y, lambda = lambda, intercept = intercept,
                       standardize = standardize, thresh = 1e-10)
      expect_true(all(fit$beta["k", ] == 0))
      expect_equal(as.matrix(fit$beta)[-3, ], as.matrix(without$beta),
                   tolerance = 1e-7)
      expect_equal(fit$a0, without$a0, tolerance = 1e-7)
    }
  }
})

test_that("binomial responses are 0/1, logical, factor or character", {
  skip_without_binomial()
  pima <- pima_data()
  event <- pima$y == "Yes"
  base <- kovra(pima$x, as.double(event), family = "binomial", nlambda = 10)
  forms <- list(integer = as.integer(event), logical = event,
                factor = pima$y, character = as.character(pima$y))
  for (name in names(forms)) {
    fit <- kovra(pima$x, forms[[name]], family = "binomial", nlambda = 10)
    expect_equal(fit$beta, base$beta, label = name, tolerance = 1e-12)
  }
  expect_identical(kovra(pima$x, pima$y, family = "binomial",
                         nlambda = 3)$classnames, c("No", "Yes"))
  # The second level is the event, whatever the order of the values.
  flipped <- kovra(pima$x, factor(pima$y, levels = c("Yes", "No")),
                   family = "binomial", nlambda = 10)
  expect_equal(as.matrix(flipped$beta), -as.matrix(base$beta),
               tolerance = 1e-6)
})

test_that("duplicated, empty or missing column names are made unique", {
  data <- path_data(40, 4, seed = 10)
  x <- data$X
  colnames(x) <- c("a", "a", "", NA)
  expect_message(
    fit <- kovra(x, data$y, nlambda = 5),
    paste0("column names of 'x' made unique: empty or NA names at columns ",
           "3, 4 became 'V3', 'V4'; duplicated name at column 2 became 'a.1'"),
    fixed = TRUE)
  expect_identical(rownames(fit$beta), c("a", "a.1", "V3", "V4"))
  # make.unique() must not collide with a name given later on.
  colnames(x) <- c("b", "b", "b.1", "c")
  expect_message(fit2 <- kovra(x, data$y, nlambda = 5), "made unique")
  expect_false(anyDuplicated(rownames(fit2$beta)) > 0)
})

test_that("columns on scales double precision cannot handle are refused by name", {
  data <- path_data(40, 4, seed = 12)
  cases <- list(
    list(scale = 1e160, standardize = TRUE, message = paste0(
      "column 'x02' of 'x' has values as large as ")),
    list(scale = 1e160, standardize = FALSE, message = paste0(
      "column 'x02' of 'x' has values as large as ")),
    list(scale = 1e-300, standardize = TRUE, message = paste0(
      "column 'x02' of 'x' has a spread below 1e-150, too small to ",
      "standardise in double precision; rescale it first")))
  for (case in cases) {
    x <- data$X
    x[, 2] <- x[, 2] * case$scale
    expect_error(kovra(x, data$y, standardize = case$standardize),
                 case$message, fixed = TRUE)
    sx <- Matrix::Matrix(x, sparse = TRUE)
    expect_error(kovra(sx, data$y, standardize = case$standardize),
                 case$message, fixed = TRUE)
  }
  # Large but representable scales fit, and give the same path rescaled.
  x <- data$X
  x[, 2] <- x[, 2] * 1e100
  big <- kovra(x, data$y, nlambda = 10)
  plain <- kovra(data$X, data$y, nlambda = 10)
  expect_equal(as.matrix(big$beta)[2, ] * 1e100, as.matrix(plain$beta)[2, ],
               tolerance = 1e-6)
  expect_error(kovra(data$X, data$y * 1e200), "'y' has values above 1e150",
               fixed = TRUE)
})

test_that("a sparse column's range counts the zeros it does not store", {
  x <- cbind(empty = 0, stored_constant = 2,
             partly_constant = c(3, 3, 0, 0, 3, 0),
             negative = c(-1, -2, 0, -3, -1, -1), full = -(1:6))
  sx <- as(x, "CsparseMatrix")
  expect_s4_class(sx, "dgCMatrix")
  dense <- kovra:::column_extremes(x)
  expect_identical(kovra:::column_extremes(sx), dense)
  expect_identical(dense$constant, c(TRUE, TRUE, FALSE, FALSE, FALSE))
  expect_identical(dense$max_abs, c(0, 2, 3, 3, 6))
})

test_that("the one pass that checks a dense x finds every non-finite value and fingerprints it", {
  # Tall enough for several blocks of rows, with a tail that fills no lane.
  n <- 5003L
  set.seed(7)
  x <- matrix(rnorm(n * 3), n, 3)
  y <- rnorm(n)
  cases <- list(
    list(at = c(4999L, 2L), value = NaN),
    list(at = c(2049L, 3L), value = Inf),
    list(at = c(n, 1L), value = -Inf),
    list(at = c(1L, 2L), value = NA))
  for (case in cases) {
    bad <- x
    bad[case$at[1L], case$at[2L]] <- case$value
    expect_error(kovra(bad, y), fixed = TRUE, label = format(case$value),
                 sprintf(paste0(
                   "'x' has 1 missing or infinite value (the first at row %d, ",
                   "column %d); remove or impute them before fitting"),
                   case$at[1L], case$at[2L]))
  }
  # Finite values whose sums overflow are not taken for infinite ones: the
  # column is refused for its scale.
  huge <- x
  huge[1:2, 2] <- 1e308
  expect_error(kovra(huge, y), "column 'V2' of 'x' has values as large as 1e\\+308",
               label = "overflowing sums")
  # The sums agree with a product written independently, and the ends with
  # the column ranges.
  scan <- kovra:::scan_design(x)
  u <- kovra:::fingerprint_weights(n)
  expect_equal(scan$columns$fingerprint, crossprod(u, x), tolerance = 1e-13)
  expect_identical(scan$columns$min, apply(x, 2, min))
  expect_identical(scan$columns$max, apply(x, 2, max))
  fit <- kovra(x, y, nlambda = 3)
  expect_identical(fit$fingerprint$x, unname(scan$columns$fingerprint))
  # An exact refit recognises the data by those sums.
  expect_equal(as.vector(coef(fit, s = 0.05, exact = TRUE, x = x, y = y)),
               as.vector(coef(kovra(x, y, lambda = 0.05))), tolerance = 1e-6)
})

test_that("bad inputs are refused with a message naming the problem", {
  X <- matrix(as.double(1:30), 10, 3) + sin(1:30)
  y <- as.double(1:10)
  with_na <- X
  with_na[c(3, 15)] <- c(NA, NaN)
  sparse_na <- Matrix::Matrix(with_na, sparse = TRUE)
  inf_y <- y
  inf_y[4] <- Inf
  cases <- list(
    list(quote(kovra(list(1, 2), y)),
         "'x' must be a numeric matrix, not a list; convert it with as.matrix()"),
    list(quote(kovra(as.double(1:10), y)),
         "'x' must be a numeric matrix, not a double vector; convert it with as.matrix()"),
    list(quote(kovra(matrix(letters[1:20], 10), y)),
         "'x' must be a numeric matrix, not a character matrix"),
    list(quote(kovra(data.frame(a = 1:10, f = factor(1:10), s = letters[1:10]), y)),
         paste0("'x' is a data frame with 2 non-numeric columns: 'f' (factor), ",
                "'s' (character); convert them to numbers (for example with ",
                "model.matrix()) or drop them")),
    list(quote(kovra(with_na, y)),
         "'x' has 2 missing or infinite values (the first at row 3, column 1); remove or impute them before fitting"),
    list(quote(kovra(sparse_na, y)),
         "'x' has 2 missing or infinite values (the first at row 3, column 1); remove or impute them before fitting"),
    list(quote(kovra(X, inf_y)),
         "'y' has 1 missing or infinite value (the first at position 4); remove or impute them before fitting"),
    list(quote(kovra(X, y[-1])),
         "'y' has 9 values but 'x' has 10 rows; give one response value per row of 'x'"),
    list(quote(kovra(X, letters[1:10])),
         "'y' must be a numeric vector, not a character vector; for classes use family = \"binomial\""),
    list(quote(kovra(X[0, ], y[0])),
         "'x' has 0 rows and 3 columns; it needs at least one of each"),
    list(quote(kovra(X, y, family = "quasi")),
         "'family' must be \"gaussian\", \"binomial\", \"poisson\", \"cox\", \"multinomial\" or \"mgaussian\", not \"quasi\""),
    list(quote(kovra(X, y, family = binomial())),
         "'family' must be \"gaussian\", \"binomial\", \"poisson\", \"cox\", \"multinomial\" or \"mgaussian\", not a glm family object (binomial); give the name as a string"),
    list(quote(kovra(X, c(2, 0, -1, 4, -3, 1, 1, 0, 2, 5), family = "poisson")),
         "'y' has 2 negative values (the first, -1, at position 3); family = \"poisson\" needs counts or rates >= 0"),
    list(quote(kovra(X, c(2, 0, NA, 4, 1, 1, 1, 0, 2, 5), family = "poisson")),
         "'y' has 1 missing or infinite value (the first at position 3); remove or impute them before fitting"),
    list(quote(kovra(X, letters[1:10], family = "poisson")),
         "'y' must be a numeric vector of counts or rates >= 0 for family = \"poisson\", not a character vector"),
    list(quote(kovra(X, factor(1:10), family = "poisson")),
         "'y' must be a numeric vector of counts or rates >= 0 for family = \"poisson\", not an object of class \"factor\""),
    list(quote(kovra(X, rep(0, 10), family = "poisson")),
         "every coefficient is zero at every penalty: 'y' is all zero (the intercept's estimate would be -Inf), so no sequence of penalties can be built; give 'lambda' values to fit anyway"),
    # Given penalties cannot rescue it: the loss has no minimum at any.
    list(quote(kovra(X, rep(0, 10), family = "poisson", lambda = c(1, 0.1))),
         "'y' is all zero (the intercept's estimate would be -Inf), so no penalty has a fit; check 'y', or fit without an intercept (intercept = FALSE)"),
    list(quote(kovra(X, c(0, 0, 0, 0, 3, 0, 0, 0, 0, 0), family = "poisson",
                     weights = c(rep(1, 4), 0, rep(1, 5)), lambda = 0.1)),
         "'y' is all zero (the intercept's estimate would be -Inf), so no penalty has a fit; check 'y', or fit without an intercept (intercept = FALSE)"),
    list(quote(kovra(X, y, family = "binomial")),
         "'y' has 10 classes ('1', '2', '3', '4', '5', and 5 more) but family = \"binomial\" needs two"),
    list(quote(kovra(X, rep(1, 10), family = "binomial")),
         "'y' has only one class ('1'); family = \"binomial\" needs observations of two classes"),
    list(quote(kovra(X, rep(0:1, 5), family = "binomial", weights = rep(1:0, 5))),
         "'y' has only one class ('0') among the rows with positive weight; family = \"binomial\" needs observations of two classes"),
    list(quote(kovra(X, factor(rep(c("a", "b"), 5), levels = c("a", "b", "c")),
                     family = "binomial")),
         "'y' has 3 classes ('a', 'b', 'c') but family = \"binomial\" needs two; drop the unused levels with droplevels()"),
    list(quote(kovra(X, cbind(1:10, 10:1), family = "binomial")),
         "'y' must be a vector with one value per row of 'x', not an integer matrix (a matrix of class counts is not supported: give one row per observation, or the classes with 'weights')"),
    list(quote(kovra(X, y, weights = rep(-1, 10))),
         "'weights' has 10 negative values (the first, -1, at row 1); weights must be >= 0"),
    list(quote(kovra(X, y, weights = rep(0, 10))),
         "'weights' are all zero; at least one row needs a positive weight"),
    list(quote(kovra(X, y, weights = 1:3)),
         "'weights' has 3 values but 'x' has 10 rows; give one weight per row"),
    list(quote(kovra(X, y, offset = c(1:9, NA))),
         "'offset' has 1 missing or infinite value (the first at position 10); remove or impute them before fitting"),
    list(quote(kovra(X, y, alpha = -0.1)),
         "'alpha' must be a single number with 0 <= alpha <= 1 (1 for the lasso, 0 for ridge regression, between for the elastic net), not -0.1"),
    list(quote(kovra(X, y, alpha = 1.5)),
         "'alpha' must be a single number with 0 <= alpha <= 1 (1 for the lasso, 0 for ridge regression, between for the elastic net), not 1.5"),
    list(quote(kovra(X, y, penalty.factor = c(1, -1, 1))),
         "'penalty.factor' must be >= 0 (Inf leaves a column out), but the value for column 2 is -1"),
    list(quote(kovra(X, y, penalty.factor = c(1, 1))),
         "'penalty.factor' has 2 values but 'x' has 3 columns; give one factor per column"),
    list(quote(kovra(X, y, penalty.factor = c(0, 0, 0))),
         "every column left in has 'penalty.factor' 0, so nothing is penalised; give at least one a positive factor"),
    list(quote(kovra(X, y, exclude = 4)),
         "'exclude' has index 4 outside the columns of 'x' (1 to 3)"),
    list(quote(kovra(X, y, exclude = 1:3)),
         "every column of 'x' is excluded (by 'exclude' or an infinite 'penalty.factor'); leave at least one in"),
    list(quote(kovra(X, y, exclude = "a")),
         "'exclude' gives column names but 'x' has none; give indices"),
    list(quote(kovra(X, y, lower.limits = 0.1)),
         "'lower.limits' must be <= 0 (-Inf and Inf mean no limit), but the value for column 1 is 0.1"),
    list(quote(kovra(X, y, upper.limits = c(1, -1, 1))),
         "'upper.limits' must be >= 0 (-Inf and Inf mean no limit), but the value for column 2 is -1"),
    list(quote(kovra(X, y, upper.limits = c(1, 1))),
         "'upper.limits' must be a single number or one number per column of 'x' (3), not a double vector of length 2"),
    list(quote(kovra(X, y, lambda = c(1, -0.1))),
         "'lambda' has 1 negative value (the first, -0.1, at position 2); penalties must be >= 0"),
    list(quote(kovra(X, y, nlambda = 0)),
         "'nlambda' must be a single whole number >= 1, not 0"),
    list(quote(kovra(X, y, lambda.min.ratio = 1)),
         "'lambda.min.ratio' must be a single number between 0 and 1 (exclusive), not 1"),
    list(quote(kovra(X, y, thresh = 0)),
         "'thresh' must be a single number between 0 and 1 (exclusive), not 0"),
    list(quote(kovra(X, y, maxit = 0)),
         "'maxit' must be a single whole number >= 1, not 0"),
    list(quote(kovra(X, y, dfmax = -1)),
         "'dfmax' must be a single whole number >= 0, not -1"),
    list(quote(kovra(X, y, pmax = 2.5)),
         "'pmax' must be a single whole number >= 0, not 2.5"),
    list(quote(kovra(X, y, algorithm = "newton")),
         "'algorithm' must be one of \"cd\", \"fista\", not \"newton\""),
    list(quote(kovra(X, y, intercept = NA)),
         "'intercept' must be TRUE or FALSE, not NA"),
    list(quote(kovra(X, rep(3, 10))),
         "every coefficient is zero at every penalty: 'y' is constant, so no sequence of penalties can be built; give 'lambda' values to fit anyway"),
    list(quote(kovra(X * 0 + 1, y)),
         "every column of 'x' that is left in is constant, so every coefficient is zero at every penalty and no sequence of penalties can be built; give 'lambda' values to fit anyway"),
    # What the engine finds out itself is said in the user's terms.
    list(quote(kovra(X, y, lower.limits = 0, upper.limits = 0)),
         "every column left in has lower.limits = 0 and upper.limits = 0, so every coefficient is held at 0 and no sequence of penalties can be built; widen the limits of at least one column (or give 'lambda' values to fit the model with no variables)"),
    list(quote(kovra(X, y, weights = c(1e200, rep(1, 9)))),
         "row 1 has weight 1e+200 and the other rows 9 together, so in double precision the fit sees that row alone, on which every coefficient is zero, and no sequence of penalties can be built; give weights on comparable scales"),
    list(quote(kovra(X, y, thresh = 1e-300)),
         "'thresh' is 1e-300, below the 1e-14 that a relative duality gap computed in double precision can certify; give a value of at least 1e-14 (the default is 1e-7)"),
    list(quote(kovra(X, y, nlambda = .Machine$integer.max)),
         "'nlambda' is 2147483647, more penalties than the 10000 a generated sequence may have (its neighbours would be closer than 0.1%); give at most 10000, or give 'lambda' values where a finer grid is needed"),
    list(quote(kovra(X, y, lambda = c(0.5, 0.1), pmax = 1)),
         "no penalty could be fitted within pmax = 1: at the first, lambda = 0.5, more than 1 variable would be non-zero; raise 'pmax' or begin 'lambda' with larger penalties")
  )
  for (case in cases) {
    expect_error_message(eval(case[[1]]), case[[2]])
  }
})

test_that("a constant response still fits at given penalties", {
  fit <- kovra(matrix(rnorm(20), 10), rep(3, 10), lambda = c(1, 0.5))
  expect_identical(fit$df, c(0L, 0L))
  expect_equal(unname(fit$a0), c(3, 3))
})
