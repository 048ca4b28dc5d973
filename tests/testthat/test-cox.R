# family = "cox": paths, cross-validation and predictions against glmnet's,
# on survival data sets and seeded ones that exercise ties, weights,
# offsets, strata and (start, stop] rows.

skip_if_not_installed("survival")
skip_if_not_installed("glmnet")

# glmnet's Cox objective at one penalty: half its deviance with the weights
# normalised to sum to 1 (the Breslow partial likelihood measured from the
# saturated model's) plus the penalty on the standardised coefficients.
cox_objective <- function(x, y, beta, lambda, weights = NULL, offset = NULL,
                          alpha = 1, penalty.factor = NULL) {
  n <- nrow(x)
  p <- ncol(x)
  w <- if (is.null(weights)) rep(1, n) else weights
  w <- w / sum(w)
  pf <- if (is.null(penalty.factor)) rep(1, p) else penalty.factor
  pf <- pf * p / sum(pf)
  s <- sqrt(colSums(w * sweep(x, 2, colSums(w * x))^2))
  eta <- drop(x %*% beta) + if (is.null(offset)) 0 else offset
  dev <- glmnet:::coxnet.deviance(pred = eta, y = y, weights = w,
                                  std.weights = FALSE)
  b <- beta * s
  dev / 2 + lambda * sum(pf * (alpha * abs(b) + (1 - alpha) / 2 * b^2))
}

cox_path_objective <- function(fit, x, y, ...) {
  beta <- as.matrix(fit$beta)
  vapply(seq_along(fit$lambda), function(k) {
    cox_objective(x, y, beta[, k], fit$lambda[k], ...)
  }, double(1))
}

seeded_survival <- function(n, p, seed, ties = FALSE) {
  withr_seed(seed, {
    x <- matrix(rnorm(n * p), n, p)
    time <- rexp(n, exp(x[, 1] - 0.5 * x[, 2] + 0.25 * x[, 3]))
    if (ties) time <- ceiling(time * 5) / 5
    status <- rbinom(n, 1, 0.7)
    list(x = x, time = time, status = status)
  })
}

cox_cases <- function() {
  lung <- stats::na.omit(survival::lung[, c("time", "status", "age", "sex",
                                            "ph.ecog", "ph.karno",
                                            "pat.karno", "meal.cal",
                                            "wt.loss")])
  vet <- survival::veteran
  # Times in years: glmnet moves censored times past tied event times by
  # 100 machine epsilons, which rounding loses at times above about 256 (the
  # days of these data), and then leaves those rows out of the risk set
  # where survival::coxph() and kovra keep them.
  lung$time <- lung$time / 365.25
  vet$time <- vet$time / 365.25
  data(CoxExample, package = "glmnet", envir = environment())
  s <- seeded_survival(250, 12, 11, ties = TRUE)
  cnt <- seeded_survival(200, 8, 12)
  start <- cnt$time * runif_seeded(200, 13)
  str <- seeded_survival(240, 10, 14)
  strata <- rep(1:3, length.out = 240)
  list(
    lung = list(x = as.matrix(lung[, -(1:2)]),
                y = survival::Surv(lung$time, lung$status)),
    veteran = list(
      x = stats::model.matrix(~ trt + celltype + karno + diagtime + age +
                                prior, vet)[, -1],
      y = survival::Surv(vet$time, vet$status)),
    CoxExample = list(x = CoxExample$x[1:400, ],
                      y = survival::Surv(CoxExample$y[1:400, "time"],
                                         CoxExample$y[1:400, "status"])),
    ties_weights_offset = list(
      x = s$x, y = survival::Surv(s$time, s$status),
      weights = rep(c(1, 2, 0.5, 3), length.out = 250),
      offset = 0.3 * sin(seq_len(250))),
    elastic_net_limits = list(
      x = s$x, y = survival::Surv(s$time, s$status), alpha = 0.4,
      penalty.factor = c(0, rep(1, 11)), lower.limits = -0.2),
    start_stop = list(x = cnt$x,
                      y = survival::Surv(start, cnt$time, cnt$status)),
    strata = list(x = str$x,
                  y = glmnet::stratifySurv(survival::Surv(str$time,
                                                          str$status),
                                           strata)))
}

runif_seeded <- function(n, seed) withr_seed(seed, stats::runif(n, 0, 0.9))

test_that("Cox paths reach glmnet's objective at every penalty, certified", {
  for (name in names(cases <- cox_cases())) {
    d <- cases[[name]]
    args <- d[setdiff(names(d), c("x", "y"))]
    g <- do.call(glmnet::glmnet, c(list(d$x, d$y, family = "cox",
                                        thresh = 1e-14, maxit = 1e6), args))
    k <- do.call(kovra, c(list(d$x, d$y, family = "cox", lambda = g$lambda,
                               thresh = 1e-9), args))
    obj_args <- args[intersect(names(args), c("weights", "offset", "alpha",
                                              "penalty.factor"))]
    ok <- do.call(cox_path_objective, c(list(k, d$x, d$y), obj_args))
    og <- do.call(cox_path_objective, c(list(g, d$x, d$y), obj_args))
    expect_true(all(ok <= og * (1 + 1e-6)), label = name)
    expect_true(all(k$converged), label = name)
    expect_true(all(k$gap <= 1e-9), label = name)
    # The objective kovra reports is the one it certifies.
    expect_equal(k$objective, ok, tolerance = 1e-8, label = name)
    # (glmnet's (start, stop] and stratified fits stop their Newton steps
    # once the objective changes by less than 1e-6 of itself.)
    expect_equal(k$dev.ratio, g$dev.ratio, tolerance = 1e-3, label = name)
    expect_equal(k$nulldev, g$nulldev, tolerance = 1e-10, label = name)
    if (!is.null(d$lower.limits)) {
      expect_true(all(k$beta >= d$lower.limits - 1e-12), label = name)
    }
  }
})

test_that("a wide Cox path near saturation certifies every penalty", {
  # 300 columns on 100 rows: late in the path the support nears the rows
  # and coordinate descent stalls on each quadratic model, until the sweeps
  # spent in vain across steps pay for a Newton step on the support
  # (counted within one capped round, they never did: six penalties missed
  # their certificate).
  d <- withr_seed(5, {
    x <- matrix(rnorm(100 * 300), 100, 300)
    list(x = x, y = survival::Surv(rexp(100, exp(x[, 1] - x[, 2])),
                                   rbinom(100, 1, 0.8)))
  })
  k <- expect_silent(kovra(d$x, d$y, family = "cox"))
  expect_length(k$lambda, 100L)
  expect_true(all(k$converged))
  expect_true(all(k$gap <= 1e-7))
})

test_that("a generated Cox sequence is glmnet's", {
  cases <- cox_cases()
  for (name in c("lung", "CoxExample", "strata")) {
    d <- cases[[name]]
    g <- glmnet::glmnet(d$x, d$y, family = "cox", thresh = 1e-14)
    k <- kovra(d$x, d$y, family = "cox")
    expect_equal(length(k$lambda), length(g$lambda), label = name)
    expect_equal(k$lambda, g$lambda, tolerance = 1e-6, label = name)
    expect_false("(Intercept)" %in% rownames(coef(k)), label = name)
  }
})

test_that("Cox cross-validation on fixed folds chooses glmnet's lambda.min", {
  cases <- cox_cases()
  for (name in c("lung", "ties_weights_offset", "strata")) {
    d <- cases[[name]]
    n <- nrow(d$x)
    foldid <- rep(1:5, length.out = n)
    lambda <- glmnet::glmnet(d$x, d$y, family = "cox", weights = d$weights,
                             offset = d$offset)$lambda
    for (measure in c("deviance", "C")) {
      # glmnet's C-index is of its predictions without the offset; kovra's
      # of the risk score with it, as predict() gives it.
      if (measure == "C" && !is.null(d$offset)) next
      g <- glmnet::cv.glmnet(d$x, d$y, family = "cox", weights = d$weights,
                             offset = d$offset, lambda = lambda,
                             foldid = foldid, type.measure = measure,
                             thresh = 1e-14)
      k <- cv_kovra(d$x, d$y, family = "cox", weights = d$weights,
                    offset = d$offset, lambda = lambda, foldid = foldid,
                    type.measure = measure, thresh = 1e-10)
      label <- paste(name, measure)
      expect_equal(k$lambda.min, g$lambda.min, label = label)
      expect_equal(k$lambda.1se, g$lambda.1se, label = label)
      expect_equal(k$cvm, g$cvm, tolerance = 1e-5, label = label)
      expect_equal(k$cvsd, g$cvsd, tolerance = 1e-4, label = label)
      expect_equal(unname(k$name), if (measure == "C") "C-index" else
        "Partial Likelihood Deviance", label = label)
    }
  }
})

test_that("Cox predictions have glmnet's shapes and values", {
  d <- cox_cases()$veteran
  g <- glmnet::glmnet(d$x, d$y, family = "cox", thresh = 1e-14)
  k <- kovra(d$x, d$y, family = "cox", lambda = g$lambda, thresh = 1e-10)
  s <- c(0.05, 0.01)
  newx <- d$x[1:7, ]
  for (type in c("link", "response")) {
    pk <- predict(k, newx, s = s, type = type)
    pg <- predict(g, newx, s = s, type = type)
    expect_equal(dim(pk), c(7L, 2L), label = type)
    expect_equal(unname(pk), unname(pg), tolerance = 1e-5, label = type)
  }
  expect_equal(predict(k, newx, s = s, type = "response"),
               exp(predict(k, newx, s = s)))
  cf <- coef(k, s = s)
  expect_s4_class(cf, "dgCMatrix")
  expect_equal(dim(cf), c(ncol(d$x), 2L))
  expect_equal(rownames(cf), colnames(d$x))
  expect_equal(unname(as.matrix(cf)), unname(as.matrix(coef(g, s = s))),
               tolerance = 1e-5)
  expect_equal(unname(predict(k, s = s, type = "nonzero")),
               unname(predict(g, s = s, type = "nonzero")))
  expect_error_message(predict(k, newx, type = "class"),
                       "type = \"class\" is for binomial fits; this one is cox")
  expect_equal(unname(family(k)), "cox")
  expect_equal(names(family(k)), "coxnet")
})

test_that("malformed survival responses are refused with what to do", {
  x <- matrix(rnorm(40), 10, 4)
  time <- c(5, 3, 8, 1, 9, 2, 7, 4, 6, 10)
  status <- c(1, 0, 1, 1, 0, 1, 1, 0, 1, 1)
  bad_time <- replace(time, 3, 0)
  cases <- list(
    list(quote(kovra(x, time, family = "cox")),
         "'y' must be a survival::Surv object for family = \"cox\""),
    list(quote(kovra(x, survival::Surv(time, status, type = "left"),
                     family = "cox")),
         "'y' is a Surv object of type \"left\", but family = \"cox\""),
    list(quote(kovra(x, survival::Surv(time, time + 1, type = "interval2"),
                     family = "cox")),
         "'y' is a Surv object of type \"interval\""),
    list(quote(kovra(x, survival::Surv(bad_time, status), family = "cox")),
         "'y' has 1 survival time that is not positive and finite (the first, 0, at row 3)"),
    list(quote(kovra(x, survival::Surv(replace(time, 4, NA), status),
                     family = "cox")),
         "'y' has 1 missing survival time or status (the first at row 4)"),
    list(quote(kovra(x, survival::Surv(time - 2, time, status),
                     family = "cox")),
         "'y' has 1 interval whose start is negative or not before its stop (the first, (-1, 1], at row 4)"),
    list(quote(kovra(x, cbind(time = time, status = 2 * status),
                     family = "cox")),
         "'y' has 7 status values other than 0 (censored) and 1 (event) (the first, 2, at row 1)"),
    list(quote(kovra(x, survival::Surv(time[-1], status[-1]),
                     family = "cox")),
         "'y' has 9 observations but 'x' has 10 rows"),
    list(quote(kovra(x, survival::Surv(time, 0 * status), family = "cox")),
         "'y' has no events (every time is censored)"),
    list(quote(kovra(x, structure(survival::Surv(time, status),
                                  strata = c(1, 2)), family = "cox")),
         "the strata of 'y' must give one non-missing stratum per row (10)"),
    list(quote(cv_kovra(x, survival::Surv(time, status), family = "cox",
                        nfolds = 3, type.measure = "mse")),
         "type.measure = \"mse\" is not available for the cox family"))
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("assess.kovra() gives glmnet's Cox deviance and C-index", {
  d <- cox_cases()$lung
  train <- seq_len(nrow(d$x)) %% 3 != 0
  k <- kovra(d$x[train, ], d$y[train, ], family = "cox", nlambda = 10)
  g <- glmnet::glmnet(d$x[train, ], d$y[train, ], family = "cox",
                      lambda = k$lambda, thresh = 1e-14)
  s <- k$lambda[c(3, 8)]
  ak <- assess.kovra(k, d$x[!train, ], d$y[!train, ], s = s)
  ag <- glmnet::assess.glmnet(g, d$x[!train, ], d$y[!train, ], s = s)
  expect_equal(names(ak), c("deviance", "C"))
  expect_equal(as.vector(ak$deviance), as.vector(ag$deviance),
               tolerance = 1e-5)
  expect_equal(as.vector(ak$C), as.vector(ag$C), tolerance = 1e-5)
  link <- predict(k, d$x[!train, ], s = s)
  expect_equal(assess.kovra(link, newy = d$y[!train, ], family = "cox"), ak)
})

test_that("a Cox path is the same on a sparse design and with strata of (start, stop] rows", {
  d <- cox_cases()$start_stop
  dense <- kovra(d$x, d$y, family = "cox", nlambda = 20, thresh = 1e-10)
  sx <- Matrix::Matrix(d$x * (abs(d$x) > 0.5), sparse = TRUE)
  sparse <- kovra(sx, d$y, family = "cox", nlambda = 20, thresh = 1e-10)
  dense0 <- kovra(as.matrix(sx), d$y, family = "cox", nlambda = 20,
                  thresh = 1e-10)
  expect_equal(sparse$lambda, dense0$lambda, tolerance = 1e-12)
  expect_equal(as.matrix(sparse$beta), as.matrix(dense0$beta),
               tolerance = 1e-7)
  # Strata of (start, stop] rows, against glmnet's.
  strata <- rep(1:2, length.out = nrow(d$x))
  sy <- glmnet::stratifySurv(d$y, strata)
  g <- glmnet::glmnet(d$x, sy, family = "cox", lambda = dense$lambda,
                      thresh = 1e-14)
  k <- kovra(d$x, sy, family = "cox", lambda = dense$lambda, thresh = 1e-10)
  expect_true(all(cox_path_objective(k, d$x, sy) <=
                    cox_path_objective(g, d$x, sy) * (1 + 1e-6)))
  expect_true(all(k$converged))
  # glmnet's warning aside, `intercept` changes nothing for a Cox model.
  expect_identical(
    kovra(d$x, d$y, family = "cox", lambda = dense$lambda,
          intercept = FALSE)$beta,
    kovra(d$x, d$y, family = "cox", lambda = dense$lambda)$beta)
  expect_equal(unname(dense$a0), rep(0, length(dense$lambda)))
})
