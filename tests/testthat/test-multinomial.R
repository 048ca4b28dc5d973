# family = "multinomial": objectives against glmnet's at every penalty,
# certificates, cross-validation on fixed folds, glmnet's shapes of every
# predict() type, and the refusals of malformed responses.

# glmnet's multinomial objective at one penalty, on the original scale: the
# weighted mean negative log-likelihood of the softmax (y as proportions,
# weights multiplied by the rows' totals) plus lambda sum_j v_j times
# alpha sum_k |b_jk| + (1 - alpha) / 2 sum_k b_jk^2 (ungrouped) or
# alpha |b_j|_2 + (1 - alpha) / 2 |b_j|_2^2 (grouped), b_j the
# coefficients of standardised column j.
multinomial_objective <- function(x, y, a0, beta, lambda, weights = NULL,
                                  offset = NULL, alpha = 1, grouped = FALSE,
                                  penalty.factor = rep(1, ncol(x))) {
  x <- as.matrix(x)
  if (is.null(dim(y))) {
    f <- factor(y)
    y <- diag(nlevels(f))[as.integer(f), , drop = FALSE]
  }
  total <- rowSums(y)
  w <- (if (is.null(weights)) rep(1, nrow(x)) else weights) * total
  y <- y / ifelse(total > 0, total, 1)
  w <- w / sum(w)
  s <- sqrt(colSums(w * sweep(x, 2, colSums(w * x))^2))
  eta <- x %*% beta + rep(a0, each = nrow(x))
  if (!is.null(offset)) eta <- eta + offset
  top <- apply(eta, 1L, max)
  lse <- top + log(rowSums(exp(eta - top)))
  loss <- sum(w * (lse - rowSums(y * eta)))
  b <- beta * s
  squares <- rowSums(b^2)
  size <- if (grouped) sqrt(squares) else rowSums(abs(b))
  pf <- penalty.factor * ncol(x) / sum(penalty.factor)
  loss + lambda * sum(pf * (alpha * size + (1 - alpha) / 2 * squares))
}

# The objective of a multnet-shaped fit (kovra's or glmnet's) at penalty j.
fit_objective <- function(fit, j, x, y, ...) {
  beta <- vapply(fit$beta, function(b) as.vector(b[, j]), double(ncol(x)))
  multinomial_objective(x, y, fit$a0[, j], matrix(beta, ncol(x)),
                        fit$lambda[j], ...)
}

glass_data <- function() {
  fgl <- MASS::fgl
  list(x = as.matrix(fgl[, 1:9]), y = fgl$type)
}

test_that("objectives are at most glmnet's at every penalty, every one certified", {
  skip_if_not_installed("glmnet")
  skip_if_not_installed("MASS")
  glass <- glass_data()
  sepal <- list(x = as.matrix(iris[, 1:2]), y = iris$Species)
  synthetic <- withr_seed(7, {
    n <- 300
    x <- matrix(rnorm(n * 12), n)
    eta <- cbind(0, x[, 1:3] %*% matrix(rnorm(9), 3))
    y <- apply(exp(eta) / rowSums(exp(eta)), 1L,
               function(p) sample(4L, 1L, prob = p))
    list(x = x, y = factor(letters[y]), w = runif(n, 0.5, 2))
  })
  counts <- withr_seed(8, {
    n <- 120
    x <- matrix(rnorm(n * 6), n)
    y <- t(vapply(seq_len(n), function(i) {
      p <- exp(c(0, x[i, 1], -x[i, 2]))
      as.double(stats::rmultinom(1L, sample(1:4, 1L), p / sum(p)))
    }, double(3)))
    colnames(y) <- c("a", "b", "c")
    list(x = x, y = y, offset = matrix(rnorm(n * 3, sd = 0.3), n))
  })
  sparse <- withr_seed(9, {
    x <- Matrix::rsparsematrix(300, 20, 0.3)
    list(x = x, y = factor(sample(letters[1:3], 300, TRUE)))
  })
  cases <- list(
    list(label = "glass", data = glass, args = list()),
    list(label = "iris sepals", data = sepal, args = list()),
    list(label = "glass, alpha 0.5", data = glass,
         args = list(alpha = 0.5)),
    list(label = "seeded, weights", data = synthetic,
         args = list(weights = synthetic$w)),
    list(label = "counts with an offset", data = counts,
         args = list(offset = counts$offset)),
    list(label = "glass, lower limits 0", data = glass,
         args = list(lower.limits = 0)),
    list(label = "glass, an unpenalised column", data = glass,
         args = list(penalty.factor = c(0, rep(1, 8)))),
    list(label = "glass, no intercept", data = glass,
         args = list(intercept = FALSE)),
    list(label = "seeded, sparse", data = sparse, args = list()),
    list(label = "glass, grouped", data = glass,
         args = list(type.multinomial = "grouped")),
    list(label = "seeded, grouped, alpha 0.5", data = synthetic,
         args = list(type.multinomial = "grouped", alpha = 0.5))
  )
  for (case in cases) {
    d <- case$data
    ref <- suppressWarnings(do.call(glmnet::glmnet, c(
      list(d$x, d$y, family = "multinomial", thresh = 1e-14), case$args)))
    fit <- expect_silent(do.call(kovra, c(
      list(d$x, d$y, family = "multinomial", lambda = ref$lambda),
      case$args)))
    expect_true(all(fit$converged), label = case$label)
    expect_lte(max(fit$gap), 1e-7, label = case$label)
    extra <- list(weights = case$args$weights, offset = case$args$offset,
                  alpha = case$args$alpha %||% 1,
                  penalty.factor = case$args$penalty.factor %||%
                    rep(1, ncol(d$x)),
                  grouped = identical(case$args$type.multinomial, "grouped"))
    ours <- vapply(seq_along(ref$lambda), function(j) {
      do.call(fit_objective, c(list(fit, j, d$x, d$y), extra))
    }, 0)
    theirs <- vapply(seq_along(ref$lambda), function(j) {
      do.call(fit_objective, c(list(ref, j, d$x, d$y), extra))
    }, 0)
    expect_true(all(ours <= theirs * (1 + 1e-6)),
                label = paste(case$label, ": worst excess",
                              max(ours / theirs - 1)))
    expect_equal(fit$dev.ratio, ref$dev.ratio, tolerance = 1e-4,
                 label = case$label)
    expect_equal(fit$nulldev, ref$nulldev, tolerance = 1e-10,
                 label = case$label)
  }
})

test_that("a generated sequence starts at glmnet's lambda_max", {
  skip_if_not_installed("glmnet")
  skip_if_not_installed("MASS")
  glass <- glass_data()
  for (type in c("ungrouped", "grouped")) {
    fit <- kovra(glass$x, glass$y, family = "multinomial",
                 type.multinomial = type, nlambda = 10,
                 lambda.min.ratio = 0.02)
    ref <- glmnet::glmnet(glass$x, glass$y, family = "multinomial",
                          type.multinomial = type, nlambda = 10,
                          lambda.min.ratio = 0.02)
    expect_true(all(fit$converged))
    expect_equal(fit$lambda, ref$lambda, tolerance = 1e-10, label = type)
    expect_equal(fit$a0[, 1], ref$a0[, 1], tolerance = 1e-8, label = type)
    expect_equal(colSums(fit$a0), rep(0, 10), ignore_attr = TRUE)
  }
})

test_that("cross-validation on fixed folds chooses glmnet's lambda.min", {
  skip_if_not_installed("glmnet")
  skip_if_not_installed("MASS")
  glass <- glass_data()
  foldid <- rep_len(1:5, nrow(glass$x))
  for (measure in c("deviance", "class", "mse", "mae")) {
    cv <- expect_silent(cv_kovra(
      glass$x, glass$y, family = "multinomial", type.measure = measure,
      foldid = foldid, nlambda = 30, lambda.min.ratio = 0.05))
    # (glmnet warns that a class has fewer than 8 observations.)
    ref <- suppressWarnings(glmnet::cv.glmnet(
      glass$x, glass$y, family = "multinomial", type.measure = measure,
      foldid = foldid, nlambda = 30, lambda.min.ratio = 0.05,
      thresh = 1e-14))
    k <- min(length(cv$lambda), length(ref$lambda))
    expect_equal(cv$cvm[1:k], ref$cvm[1:k], tolerance = 1e-3, label = measure)
    expect_equal(cv$lambda.min, ref$lambda.min, label = measure)
    expect_identical(unname(cv$name), unname(ref$name))
  }
  kept <- cv_kovra(glass$x, glass$y, family = "multinomial", foldid = foldid,
                   nlambda = 5, lambda.min.ratio = 0.05, keep = TRUE)
  expect_identical(dim(kept$fit.preval), c(nrow(glass$x), 6L, 5L))
  expect_identical(dim(predict(kept, glass$x[1:2, ], type = "response")),
                   c(2L, 6L, 1L))
})

test_that("every predict() type has glmnet's shape and names", {
  skip_if_not_installed("glmnet")
  x <- as.matrix(iris[, 1:2])
  rownames(x) <- paste0("r", seq_len(nrow(x)))
  for (type in c("ungrouped", "grouped")) {
    fit <- kovra(x, iris$Species, family = "multinomial", nlambda = 8,
                 lambda.min.ratio = 0.05, type.multinomial = type)
    ref <- glmnet::glmnet(x, iris$Species, family = "multinomial",
                          nlambda = 8, lambda.min.ratio = 0.05,
                          type.multinomial = type)
    expect_s3_class(fit, "kovra")
    expect_identical(unname(family(fit)), "multinomial")
    expect_identical(names(family(fit)), "multnet")
    expect_identical(dimnames(fit$a0), dimnames(ref$a0))
    expect_identical(names(fit$beta), names(ref$beta))
    expect_identical(dim(fit$dfmat), dim(ref$dfmat))
    for (s in list(NULL, c(0.1, 0.01))) {
      for (what in c("link", "response", "class")) {
        ours <- predict(fit, x[1:3, ], s = s, type = what)
        theirs <- predict(ref, x[1:3, ], s = s, type = what)
        expect_identical(dim(ours), dim(theirs), label = what)
        expect_identical(dimnames(ours), dimnames(theirs), label = what)
      }
      ours <- coef(fit, s = s)
      theirs <- coef(ref, s = s)
      expect_identical(names(ours), names(theirs))
      # glmnet leaves the intercept's row unnamed; kovra names it as for
      # its other families.
      expect_identical(rownames(ours[[1]])[-1], rownames(theirs[[1]])[-1])
      expect_identical(colnames(ours[[1]]), colnames(theirs[[1]]))
      expect_identical(class(ours[[1]]), class(theirs[[1]]))
    }
    expect_identical(predict(fit, type = "nonzero", s = 0.05),
                     predict(ref, type = "nonzero", s = 0.05))
    prob <- predict(fit, x, s = 0.01, type = "response")
    expect_equal(apply(prob, c(1, 3), sum), matrix(1, 150, 1),
                 ignore_attr = TRUE)
    expect_equal(prob, predict(ref, x, s = 0.01, type = "response"),
                 tolerance = 1e-3)
    expect_identical(predict(fit, x, s = 0.01, type = "class"),
                     predict(ref, x, s = 0.01, type = "class"))
  }
})

test_that("predictions for unnamed, sparse and big.matrix designs", {
  x <- withr_seed(3, Matrix::rsparsematrix(60, 5, 0.5))
  y <- factor(rep(c("a", "b", "c"), 20))
  fit <- kovra(x, y, family = "multinomial", nlambda = 5,
               lambda.min.ratio = 0.1)
  dense <- as.matrix(x)
  link <- predict(fit, dense[1:4, ], type = "link")
  expect_identical(dim(link), c(4L, 3L, 5L))
  expect_equal(predict(fit, x[1:4, ], type = "link"), link)
  skip_if_not_installed("bigmemory")
  big <- bigmemory::as.big.matrix(dense[1:4, ])
  expect_equal(predict(fit, big, type = "link"), link, ignore_attr = TRUE)
})

test_that("tidy() of a multinomial path has broom's columns for glmnet's", {
  skip_if_not_installed("glmnet")
  skip_if_not_installed("broom")
  x <- as.matrix(iris[, 1:2])
  fit <- kovra(x, iris$Species, family = "multinomial", nlambda = 5,
               lambda.min.ratio = 0.05)
  ref <- glmnet::glmnet(x, iris$Species, family = "multinomial", nlambda = 5,
                        lambda.min.ratio = 0.05)
  ours <- as.data.frame(generics::tidy(fit))
  theirs <- as.data.frame(broom::tidy(ref))
  expect_identical(names(ours), names(theirs))
  # glmnet leaves the intercepts' term empty (kovra names it); the
  # coefficients' rows agree.
  ours <- ours[ours$term != "(Intercept)", c("class", "term", "step")]
  theirs <- theirs[theirs$term != "", c("class", "term", "step")]
  rownames(ours) <- rownames(theirs) <- NULL
  expect_identical(ours, theirs)
})

test_that("malformed responses and offsets are refused with what to do", {
  x <- as.matrix(iris[, 1:4])
  counts <- cbind(a = rep(1, 150), b = rep(2, 150))
  cases <- list(
    list(quote(kovra(x, rep("a", 150), family = "multinomial")),
         "'y' has 1 class; family = \"multinomial\" needs at least two"),
    list(quote(kovra(x, factor(rep(c("a", "b"), 75), levels = c("a", "b", "c")),
                     family = "multinomial")),
         "class 'c' of 'y' has no observations; drop it (for a factor, with droplevels())"),
    list(quote(kovra(x, iris$Species[-1], family = "multinomial")),
         "'y' has 149 values but 'x' has 150 rows; give one response value per row of 'x'"),
    list(quote(kovra(x, replace(iris$Species, 3, NA), family = "multinomial")),
         "'y' has 1 missing value (the first at position 3); remove them before fitting"),
    list(quote(kovra(x, counts[-1, ], family = "multinomial")),
         "'y' has 149 rows but 'x' has 150; give one row of class counts per row of 'x'"),
    list(quote(kovra(x, replace(counts, 4, -1), family = "multinomial")),
         "'y' has negative counts (the first at row 4, column 1); family = \"multinomial\" needs counts or proportions >= 0"),
    list(quote(kovra(x, list(1, 2), family = "multinomial")),
         "'y' must be a factor (or a character or integer vector) of classes, or a matrix of class counts, for family = \"multinomial\", not a list"),
    list(quote(kovra(x, iris$Species, family = "multinomial", offset = rep(0, 150))),
         "'offset' must be a numeric matrix of 150 rows and 3 columns (one per class) for family = \"multinomial\", not a double vector of length 150"),
    list(quote(kovra(x, iris$Species, family = "multinomial", type.multinomial = "both")),
         "'type.multinomial' must be one of \"ungrouped\", \"grouped\", not \"both\""),
    list(quote(kovra(x, iris$Species, family = "multinomial", type.multinomial = "grouped",
                     lower.limits = 0)),
         "'lower.limits' and 'upper.limits' bound single coefficients, which type.multinomial = \"grouped\" penalises together; drop the limits or use type.multinomial = \"ungrouped\"")
  )
  for (case in cases) expect_error_message(eval(case[[1]]), case[[2]])
  fit <- kovra(x, iris$Species, family = "multinomial", nlambda = 3)
  expect_error_message(
    predict(fit, x, exact = TRUE, s = 0.0123),
    "exact = TRUE is not available for multinomial fits; fit again with the penalties wanted in 'lambda'")
  expect_error_message(
    assess.kovra(fit, x, iris$Species),
    "assess.kovra() is not available for multinomial fits; compare predict(type = \"class\") or predict(type = \"response\") with 'newy' instead")
})

test_that("the ungrouped glass path to lambda.min.ratio 1e-4 does not crawl", {
  # Near-separable classes at the smallest penalties: cycling over the
  # classes alone needed some 27000 passes a penalty there to certify.
  skip_if_not_installed("MASS")
  glass <- glass_data()
  fit <- kovra(glass$x, glass$y, family = "multinomial", progress = FALSE)
  expect_length(fit$lambda, 100L)
  expect_true(all(fit$converged))
  expect_lt(max(tail(fit$passes, 20L)), 3000)
})
