# family = "mgaussian": objectives against glmnet's at every penalty,
# certificates, cross-validation on fixed folds, glmnet's shapes of every
# predict() type, and the refusals of malformed responses.

# glmnet's mgaussian objective at one penalty: half the weighted mean of
# the squared residuals summed over the responses, each response divided
# by `scales` (its weighted standard deviation with standardize.response),
# plus lambda sum_j v_j (alpha |b_j|_2 + (1 - alpha) / 2 |b_j|_2^2), b_j
# the coefficients of standardised column j on the scaled responses.
mgaussian_objective <- function(x, y, a0, beta, lambda, weights = NULL,
                                offset = NULL, alpha = 1,
                                standardize.response = FALSE,
                                penalty.factor = rep(1, ncol(x))) {
  x <- as.matrix(x)
  w <- if (is.null(weights)) rep(1, nrow(x)) else weights
  w <- w / sum(w)
  r <- if (is.null(offset)) y else y - offset
  scales <- if (standardize.response) {
    sqrt(colSums(w * sweep(r, 2, colSums(w * r))^2))
  } else {
    rep(1, ncol(y))
  }
  s <- sqrt(colSums(w * sweep(x, 2, colSums(w * x))^2))
  resid <- r - x %*% beta - rep(a0, each = nrow(x))
  loss <- 0.5 * sum(w * sweep(resid, 2, scales, "/")^2)
  b <- sweep(beta * s, 2, scales, "/")
  squares <- rowSums(b^2)
  pf <- penalty.factor * ncol(x) / sum(penalty.factor)
  loss + lambda * sum(pf * (alpha * sqrt(squares) + (1 - alpha) / 2 * squares))
}

# The objective of an mrelnet-shaped fit (kovra's or glmnet's) at penalty j.
fit_objective <- function(fit, j, x, y, ...) {
  beta <- vapply(fit$beta, function(b) as.vector(b[, j]), double(ncol(x)))
  mgaussian_objective(x, y, fit$a0[, j], matrix(beta, ncol(x)),
                      fit$lambda[j], ...)
}

mgaussian_data <- function(seed, n = 100, p = 10, K = 3) {
  withr_seed(seed, {
    x <- matrix(rnorm(n * p), n)
    y <- x[, 1:4] %*% matrix(rnorm(4 * K), 4) + matrix(rnorm(n * K), n)
    # Responses on different scales, so that standardize.response matters.
    y <- sweep(y, 2, 10^seq(0, 1, length.out = K), "*")
    colnames(y) <- paste0("r", seq_len(K))
    list(x = x, y = y, w = runif(n, 0.5, 2),
         offset = matrix(rnorm(n * K, sd = 0.3), n))
  })
}

test_that("objectives are at most glmnet's at every penalty, every one certified", {
  skip_if_not_installed("glmnet")
  d <- mgaussian_data(11)
  wide <- mgaussian_data(12, n = 40, p = 60, K = 4)
  sparse <- withr_seed(13, {
    x <- Matrix::rsparsematrix(120, 15, 0.3)
    y <- as.matrix(x[, 1:2] %*% matrix(c(1, -1, 2, 0.5), 2)) +
      matrix(rnorm(240), 120)
    list(x = x, y = y)
  })
  cases <- list(
    list(label = "seeded", data = d, args = list()),
    list(label = "weights, alpha 0.5, standardize.response", data = d,
         args = list(weights = d$w, alpha = 0.5,
                     standardize.response = TRUE)),
    list(label = "offset, ridge", data = d,
         args = list(offset = d$offset, alpha = 0)),
    list(label = "an unpenalised column, no intercept", data = d,
         args = list(penalty.factor = c(0, rep(1, 9)), intercept = FALSE)),
    list(label = "unstandardised columns", data = d,
         args = list(standardize = FALSE)),
    list(label = "more columns than rows", data = wide, args = list()),
    list(label = "sparse", data = sparse, args = list())
  )
  for (case in cases) {
    x <- case$data$x
    y <- case$data$y
    ref <- do.call(glmnet::glmnet, c(
      list(x, y, family = "mgaussian", thresh = 1e-14), case$args))
    fit <- expect_silent(do.call(kovra, c(
      list(x, y, family = "mgaussian", lambda = ref$lambda), case$args)))
    expect_true(all(fit$converged), label = case$label)
    expect_lte(max(fit$gap), 1e-7, label = case$label)
    extra <- list(weights = case$args$weights, offset = case$args$offset,
                  alpha = case$args$alpha %||% 1,
                  standardize.response = isTRUE(
                    case$args$standardize.response),
                  penalty.factor = case$args$penalty.factor %||%
                    rep(1, ncol(x)))
    objective <- function(f, j) {
      do.call(fit_objective, c(list(f, j, x, y), extra))
    }
    ours <- vapply(seq_along(ref$lambda), objective, 0, f = fit)
    theirs <- vapply(seq_along(ref$lambda), objective, 0, f = ref)
    expect_true(all(ours <= theirs * (1 + 1e-6)),
                label = paste(case$label, ": worst excess",
                              max(ours / theirs - 1)))
    # (glmnet reports its first penalty as the null model even where, as
    # in ridge, the coefficients there are small but not zero.)
    expect_equal(fit$dev.ratio[-1], ref$dev.ratio[-1], tolerance = 1e-5,
                 label = case$label)
    expect_equal(fit$nulldev, ref$nulldev, tolerance = 1e-10,
                 label = case$label)
  }
})

test_that("a generated sequence is glmnet's, with either response scaling", {
  skip_if_not_installed("glmnet")
  d <- mgaussian_data(14)
  for (standardize.response in c(FALSE, TRUE)) {
    fit <- kovra(d$x, d$y, family = "mgaussian", nlambda = 10,
                 standardize.response = standardize.response)
    ref <- glmnet::glmnet(d$x, d$y, family = "mgaussian", nlambda = 10,
                          standardize.response = standardize.response)
    expect_true(all(fit$converged))
    expect_equal(fit$lambda, ref$lambda, tolerance = 1e-10)
    expect_equal(fit$a0, ref$a0, tolerance = 1e-5)
  }
})

test_that("cross-validation on fixed folds chooses glmnet's lambda.min", {
  skip_if_not_installed("glmnet")
  d <- mgaussian_data(15)
  foldid <- rep_len(1:5, nrow(d$x))
  for (measure in c("mse", "deviance", "mae")) {
    for (standardize.response in c(FALSE, TRUE)) {
      label <- paste(measure, standardize.response)
      cv <- expect_silent(cv_kovra(
        d$x, d$y, family = "mgaussian", type.measure = measure,
        foldid = foldid, nlambda = 30, weights = d$w,
        standardize.response = standardize.response))
      ref <- glmnet::cv.glmnet(
        d$x, d$y, family = "mgaussian", type.measure = measure,
        foldid = foldid, nlambda = 30, weights = d$w,
        standardize.response = standardize.response, thresh = 1e-14)
      k <- min(length(cv$lambda), length(ref$lambda))
      expect_equal(cv$cvm[1:k], ref$cvm[1:k], tolerance = 1e-4, label = label)
      expect_equal(cv$cvsd[1:k], ref$cvsd[1:k], tolerance = 1e-3,
                   label = label)
      expect_equal(cv$lambda.min, ref$lambda.min, label = label)
      expect_identical(unname(cv$name), unname(ref$name))
    }
  }
  kept <- cv_kovra(d$x, d$y, family = "mgaussian", foldid = foldid,
                   nlambda = 5, keep = TRUE)
  expect_identical(dim(kept$fit.preval), c(nrow(d$x), 3L, 5L))
  expect_identical(dim(predict(kept, d$x[1:2, ])), c(2L, 3L, 1L))
})

test_that("every predict() type has glmnet's shape and names", {
  skip_if_not_installed("glmnet")
  d <- mgaussian_data(16, n = 50, p = 5)
  x <- d$x
  rownames(x) <- paste0("r", seq_len(nrow(x)))
  colnames(x) <- paste0("v", seq_len(ncol(x)))
  fit <- kovra(x, d$y, family = "mgaussian", nlambda = 8,
               lambda.min.ratio = 0.05)
  ref <- glmnet::glmnet(x, d$y, family = "mgaussian", nlambda = 8,
                        lambda.min.ratio = 0.05)
  expect_s3_class(fit, "kovra_mgaussian")
  expect_identical(unname(family(fit)), "mgaussian")
  expect_identical(names(family(fit)), "mrelnet")
  expect_identical(dimnames(fit$a0), dimnames(ref$a0))
  expect_identical(names(fit$beta), names(ref$beta))
  expect_identical(dimnames(fit$beta[[1]]), dimnames(ref$beta[[1]]))
  expect_identical(fit$dfmat, ref$dfmat, ignore_attr = TRUE)
  expect_identical(fit$df, ref$df)
  for (s in list(NULL, c(1, 0.1))) {
    for (what in c("link", "response")) {
      ours <- predict(fit, x[1:3, ], s = s, type = what)
      theirs <- predict(ref, x[1:3, ], s = s, type = what)
      expect_identical(dim(ours), dim(theirs), label = what)
      expect_identical(dimnames(ours), dimnames(theirs), label = what)
      expect_equal(ours, theirs, tolerance = 1e-4, label = what)
    }
    ours <- coef(fit, s = s)
    theirs <- coef(ref, s = s)
    expect_identical(names(ours), names(theirs))
    expect_identical(rownames(ours[[1]])[-1], rownames(theirs[[1]])[-1])
    expect_identical(colnames(ours[[1]]), colnames(theirs[[1]]))
    expect_identical(class(ours[[1]]), class(theirs[[1]]))
  }
  expect_identical(predict(fit, type = "nonzero", s = 0.5),
                   predict(ref, type = "nonzero", s = 0.5))
  expect_equal(assess.kovra(fit, x, d$y), glmnet::assess.glmnet(ref, x, d$y),
               tolerance = 1e-4)
  if (requireNamespace("generics", quietly = TRUE)) {
    tidied <- generics::tidy(fit)
    expect_identical(unique(tidied$class), colnames(d$y))
    expect_equal(nrow(tidied),
                     sum(vapply(coef(fit), function(b) sum(b != 0), 0)))
  }
  # Unnamed responses are named as glmnet names them.
  unnamed <- kovra(d$x, unname(d$y), family = "mgaussian", nlambda = 3)
  expect_identical(names(unnamed$beta), c("y1", "y2", "y3"))
  # An offset is needed again for predictions.
  off <- kovra(d$x, d$y, family = "mgaussian", offset = d$offset, nlambda = 3)
  expect_equal(predict(off, d$x, newoffset = d$offset) -
                 predict(off, d$x, newoffset = 0 * d$offset),
               array(d$offset, c(50, 3, 3)), ignore_attr = TRUE)
})

test_that("malformed responses and settings are refused with what to do", {
  d <- mgaussian_data(17, n = 20, p = 4)
  cases <- list(
    list(quote(kovra(d$x, d$y[, 1], family = "mgaussian")),
         "'y' must be a numeric matrix with one column per response (at least two) for family = \"mgaussian\", not a double vector of length 20; for one response use family = \"gaussian\""),
    list(quote(kovra(d$x, d$y[, 1, drop = FALSE], family = "mgaussian")),
         "'y' must be a numeric matrix with one column per response (at least two) for family = \"mgaussian\", not a double matrix of 1 column; for one response use family = \"gaussian\""),
    list(quote(kovra(d$x, d$y[-1, ], family = "mgaussian")),
         "'y' has 19 rows but 'x' has 20; give one row of responses per row of 'x'"),
    list(quote(kovra(d$x, replace(d$y, 23, NA), family = "mgaussian")),
         "'y' has 1 missing or infinite value (the first at row 3, column 2); remove or impute them before fitting"),
    list(quote(kovra(d$x, matrix(letters[1:40], 20), family = "mgaussian")),
         "'y' must be a numeric matrix with one column per response (at least two) for family = \"mgaussian\", not a character matrix of 2 columns; for one response use family = \"gaussian\""),
    list(quote(kovra(d$x, d$y, family = "mgaussian", offset = rep(0, 20))),
         "'offset' must be a numeric matrix of 20 rows and 3 columns (one per response) for family = \"mgaussian\", not a double vector of length 20"),
    list(quote(kovra(d$x, cbind(1, rep(2, 20)), family = "mgaussian")),
         "every coefficient is zero at every penalty: every column of 'y' is constant, so no sequence of penalties can be built; give 'lambda' values to fit anyway"),
    list(quote(kovra(d$x, cbind(1, d$y[, 1]), family = "mgaussian",
                     standardize.response = TRUE)),
         "response column 1 of 'y' is constant on the rows that carry weight, so standardize.response = TRUE cannot scale it; drop it or fit with standardize.response = FALSE"),
    list(quote(kovra(d$x, d$y, family = "mgaussian", lower.limits = 0)),
         "'lower.limits' and 'upper.limits' bound single coefficients, which family = \"mgaussian\" penalises together across the responses; drop the limits"),
    list(quote(kovra(d$x, d$y, family = "mgaussian", relax = TRUE)),
         "relax = TRUE is not available for family = \"mgaussian\": kovra relaxes fits with one coefficient per variable; fit without relax"),
    list(quote(kovra(d$x, d$y, family = "mgaussian",
                     standardize.response = NA)),
         "'standardize.response' must be TRUE or FALSE, not NA")
  )
  for (case in cases) expect_error_message(eval(case[[1]]), case[[2]])
  if (requireNamespace("RSQLite", quietly = TRUE) &&
      requireNamespace("dbplyr", quietly = TRUE)) {
    con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
    on.exit(DBI::dbDisconnect(con), add = TRUE)
    DBI::dbWriteTable(con, "d", data.frame(d$x, y = d$y[, 1]))
    expect_error_message(
      kovra(dplyr::tbl(con, "d"), "y", family = "mgaussian"),
      "family = \"mgaussian\" is not available for a database table; read the table into a matrix first")
  }
  fit <- kovra(d$x, d$y, family = "mgaussian", nlambda = 3)
  expect_error_message(
    predict(fit, d$x, exact = TRUE, s = 0.0123),
    "exact = TRUE is not available for mgaussian fits; fit again with the penalties wanted in 'lambda'")
  expect_error_message(
    cv_kovra(d$x, d$y, family = "mgaussian", type.measure = "class"),
    "type.measure = \"class\" is not available for the mgaussian family; use one of \"mse\", \"deviance\", \"mae\"")
})
