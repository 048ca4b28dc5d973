# Fixtures for comparing kovra's paths with glmnet's: an objective written
# from glmnet's definition, independent of both packages' code.

# The objective glmnet minimises at one penalty, on the original scale:
#   loss(a0, beta) + lambda sum_j v_j (alpha |b_j| + (1 - alpha) / 2 b_j^2 / ys)
# with weights normalised to sum to 1, the loss half the weighted residual
# sum of squares (gaussian) or the weighted negative log-likelihood
# (binomial), the weighted Poisson deviance over 2 (poisson: measured from
# the saturated model, so that it is positive and a relative excess means
# something), v the penalty factors rescaled to sum to p (excluded columns
# counting 1), and b_j = beta_j s_j the coefficient of the standardised
# column (s_j the weighted 1/n standard deviation, or 1 without
# standardisation). For the gaussian family glmnet scales y to unit variance
# inside the fit, so on the scale of y the ridge part is divided by ys, the
# weighted standard deviation of y - offset; ys = 1 for the other families.
glmnet_objective <- function(x, y, a0, beta, lambda, family = "gaussian",
                             weights = NULL, offset = NULL, alpha = 1,
                             penalty.factor = NULL, exclude = NULL,
                             standardize = TRUE) {
  x <- as.matrix(x)
  n <- nrow(x)
  p <- ncol(x)
  w <- if (is.null(weights)) rep(1, n) else weights
  w <- w / sum(w)
  off <- if (is.null(offset)) 0 else offset
  pf <- if (is.null(penalty.factor)) rep(1, p) else penalty.factor
  pf[c(exclude, which(is.infinite(pf)))] <- 1
  pf <- pf * p / sum(pf)
  s <- if (standardize) {
    sqrt(colSums(w * sweep(x, 2, colSums(w * x))^2))
  } else {
    rep(1, p)
  }
  eta <- off + a0 + drop(x %*% beta)
  if (family == "gaussian") {
    r <- y - off
    ys <- sqrt(sum(w * (r - sum(w * r))^2))
    loss <- sum(w * (y - eta)^2) / 2
  } else if (family == "binomial") {
    ys <- 1
    loss <- -sum(w * (y * eta - (pmax(eta, 0) + log1p(exp(-abs(eta))))))
  } else {
    ys <- 1
    saturated <- ifelse(y > 0, y * log(y) - y, 0)
    loss <- sum(w * (exp(eta) - y * eta + saturated))
  }
  b <- beta * s
  loss + lambda * sum(pf * (alpha * abs(b) + (1 - alpha) / 2 * b^2 / ys))
}

# The objective along a path, from its a0, beta and lambda.
path_objective <- function(fit, x, y, ...) {
  beta <- as.matrix(fit$beta)
  vapply(seq_along(fit$lambda), function(j) {
    glmnet_objective(x, y, fit$a0[j], beta[, j], fit$lambda[j], ...)
  }, double(1))
}

# Skips a test while the path engine lacks the binomial family.
skip_without_binomial <- function() {
  probe <- tryCatch(
    kovra(cbind(c(1, 2, 3, 4), c(1, 0, 1, 0)), c(0, 1, 0, 1),
          family = "binomial", lambda = 0.1),
    error = function(e) conditionMessage(e))
  if (is.character(probe) && grepl("not available", probe, fixed = TRUE)) {
    skip("the path engine has no binomial family yet")
  }
}

# MASS data sets as a matrix and a response.
boston_data <- function() {
  b <- MASS::Boston
  list(x = as.matrix(b[, names(b) != "medv"]), y = b$medv)
}
# Claims per district, car group and age with log(Holders) as the offset.
insurance_data <- function() {
  ins <- MASS::Insurance
  list(x = stats::model.matrix(~ District + Group + Age, ins)[, -1],
       y = ins$Claims, offset = log(ins$Holders))
}
# Days absent from school, by ethnicity, sex, age group and learner status.
quine_data <- function() {
  q <- MASS::quine
  list(x = stats::model.matrix(~ Eth + Sex + Age + Lrn, q)[, -1], y = q$Days)
}
# Seeded counts: log-linear in four of p columns, with a log exposure.
count_data <- function(n, p, seed) {
  withr_seed(seed, {
    x <- matrix(rnorm(n * p), n, p)
    exposure <- runif(n, 0.5, 3)
    eta <- 0.3 + drop(x[, 1:4] %*% c(0.4, -0.3, 0.25, 0.2))
    list(x = x, y = rpois(n, exposure * exp(eta)), offset = log(exposure))
  })
}
pima_data <- function() {
  p <- MASS::Pima.tr
  list(x = as.matrix(p[, names(p) != "type"]), y = p$type)
}
