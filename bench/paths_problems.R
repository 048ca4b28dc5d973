# The problems of the table "paths against peers" (bench/paths.R). Every one
# is seeded or a fixed data set, so two runs fit the same data. Each maker
# returns list(x, y); x is a dense matrix or, for the sparse row, a
# dgCMatrix.

# AR(1) columns along the column index (correlation rho between neighbours)
# on uneven scales and means, as raw data come: scales 10^U(-2, 2) and means
# U(-100, 100). The truth has 20 non-zero coefficients on the standardised
# scale (so that every one of them matters whatever its column's scale), an
# intercept of 3 and unit Gaussian noise.
ar1_problem <- function(n, p, rho = 0.5, seed = 20250101L) {
  set.seed(seed)
  z <- matrix(stats::rnorm(n * p), n, p)
  a <- sqrt(1 - rho^2)
  for (j in seq_len(p)[-1]) z[, j] <- rho * z[, j - 1] + a * z[, j]
  support <- unique(round(seq(1, p, length.out = min(20, p))))
  b_std <- numeric(p)
  b_std[support] <- rep_len(c(2, -1.5, 1, -0.5), length(support))
  y <- 3 + drop(z %*% b_std) + stats::rnorm(n)
  scales <- 10^stats::runif(p, -2, 2)
  means <- stats::runif(p, -100, 100)
  # in place, column by column: no second n x p matrix
  for (j in seq_len(p)) z[, j] <- z[, j] * scales[j] + means[j]
  list(x = z, y = y)
}

# Boston housing (MASS): medv on the 13 other columns and all their pairwise
# interactions, 506 x 91, unscaled; the fits standardise.
boston_problem <- function() {
  boston <- MASS::Boston
  x <- stats::model.matrix(~ .^2, boston[-14])[, -1]
  list(x = unname(x), y = boston$medv)
}

# ggplot2's diamonds: log(price) on every other column and all their
# pairwise interactions, through model.matrix(~ .^2). cut, color and clarity
# are ordered factors and enter, as they come, through R's default
# polynomial contrasts (linear, quadratic, ... terms of the level index).
# That makes 234 columns: 23 main effects (6 numeric columns and 4 + 6 + 7
# contrasts) and their 211 pairwise products. Quick runs take a seeded
# subsample of `rows` rows and the main effects only (`interactions =
# FALSE`): the products of x, y, z and carat are so collinear that a small
# subsample makes every solver crawl.
diamonds_problem <- function(rows = NULL, interactions = TRUE) {
  d <- as.data.frame(ggplot2::diamonds)
  if (!is.null(rows)) {
    set.seed(20250102L)
    d <- d[sort(sample.int(nrow(d), rows)), ]
  }
  form <- if (interactions) ~ .^2 else ~ .
  x <- stats::model.matrix(form, d[, names(d) != "price"])[, -1]
  list(x = unname(x), y = log(d$price))
}

# Logistic data: standard Gaussian AR(1) columns (rho = 0.5), 20 non-zero
# coefficients of size 0.5 with alternating signs, intercept -0.5. The
# linear predictor has a standard deviation of about 2.2: clearly not
# separable at n = 5 p, so the unpenalised end of the path has a solution.
logistic_problem <- function(n, p, rho = 0.5, seed = 20250103L) {
  set.seed(seed)
  x <- matrix(stats::rnorm(n * p), n, p)
  a <- sqrt(1 - rho^2)
  for (j in seq_len(p)[-1]) x[, j] <- rho * x[, j - 1] + a * x[, j]
  support <- unique(round(seq(1, p, length.out = min(20, p))))
  b <- numeric(p)
  b[support] <- rep_len(c(0.5, -0.5), length(support))
  eta <- -0.5 + drop(x %*% b)
  y <- as.numeric(stats::runif(n) < stats::plogis(eta))
  list(x = x, y = y)
}

# A real binomial problem: the spam e-mail data of kernlab (4601 x 57,
# word and character frequencies and capital-run lengths) when the package
# is installed and `small` is FALSE; otherwise the Pima Indians diabetes data
# of MASS (Pima.tr and Pima.te together, 532 x 7) with all pairwise
# interactions (532 x 28).
real_binomial_problem <- function(small = FALSE) {
  if (!small && requireNamespace("kernlab", quietly = TRUE)) {
    env <- new.env()
    utils::data("spam", package = "kernlab", envir = env)
    spam <- env$spam
    x <- as.matrix(spam[, names(spam) != "type"])
    return(list(x = unname(x), y = as.numeric(spam$type == "spam"),
                label = "spam (kernlab)"))
  }
  pima <- rbind(MASS::Pima.tr, MASS::Pima.te)
  x <- stats::model.matrix(~ .^2, pima[names(pima) != "type"])[, -1]
  list(x = unname(x), y = as.numeric(pima$type == "Yes"),
       label = "Pima x interactions (MASS)")
}

# A sparse design: each entry non-zero with probability `density`, values
# standard Gaussian, built column by column as a dgCMatrix (no dense
# n x p matrix ever exists). Gaussian response from 20 non-zero
# coefficients, intercept 1, unit noise.
sparse_problem <- function(n, p, density = 0.01, seed = 20250104L) {
  set.seed(seed)
  per_col <- stats::rbinom(p, n, density)
  i <- unlist(lapply(per_col, function(k) sort(sample.int(n, k))))
  x <- Matrix::sparseMatrix(i = i, p = c(0L, cumsum(per_col)),
                            x = stats::rnorm(length(i)), dims = c(n, p))
  support <- unique(round(seq(1, p, length.out = min(20, p))))
  b <- numeric(p)
  b[support] <- rep_len(c(2, -1.5, 1, -0.5), length(support)) * 5
  y <- 1 + as.numeric(x[, support] %*% b[support]) + stats::rnorm(n)
  list(x = x, y = y)
}

# The rows of the table, in the order printed. `make()` builds the data;
# `peers` says whether ncvreg and biglasso run on it (Gaussian dense rows).
path_problems <- function(quick = FALSE) {
  row <- function(label, family, make, peers = FALSE) {
    list(label = label, family = family, make = make, peers = peers)
  }
  if (quick) {
    return(list(
      row("Boston x interactions", "gaussian", boston_problem, TRUE),
      row("AR(1) 0.5, uneven scales", "gaussian",
          function() ar1_problem(2000L, 200L), TRUE),
      row("AR(1) 0.5, uneven scales", "gaussian",
          function() ar1_problem(200L, 1000L), TRUE),
      row("diamonds, main effects (subsample)", "gaussian",
          function() diamonds_problem(rows = 3000L, interactions = FALSE),
          TRUE),
      row("logistic AR(1) 0.5", "binomial",
          function() logistic_problem(1000L, 100L)),
      row("real binomial", "binomial",
          function() real_binomial_problem(small = TRUE)),
      row("sparse 1% dense", "gaussian",
          function() sparse_problem(10000L, 1000L))
    ))
  }
  list(
    row("Boston x interactions", "gaussian", boston_problem, TRUE),
    row("AR(1) 0.5, uneven scales", "gaussian",
        function() ar1_problem(10000L, 1000L), TRUE),
    row("AR(1) 0.5, uneven scales", "gaussian",
        function() ar1_problem(1000L, 5000L), TRUE),
    row("AR(1) 0.5, uneven scales", "gaussian",
        function() ar1_problem(500L, 20000L), TRUE),
    row("diamonds x interactions", "gaussian", diamonds_problem, TRUE),
    row("logistic AR(1) 0.5", "binomial",
        function() logistic_problem(5000L, 1000L)),
    row("real binomial", "binomial", real_binomial_problem),
    row("sparse 1% dense", "gaussian",
        function() sparse_problem(100000L, 10000L))
  )
}
