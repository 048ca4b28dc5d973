#' kovra as a model for caret
#'
#' Returns the description of kovra's elastic-net paths that
#' `caret::train()` takes as its `method`, so that caret tunes `alpha` and
#' `lambda` by resampling with kovra's certified fits:
#' `caret::train(x, y, method = kovra_caret())`, or with a formula and a
#' data frame. It follows caret's own `"glmnet"` model: for each resample
#' it fits ONE path per value of `alpha` and predicts every `lambda` of the
#' grid from it (between two penalties of the path the coefficients are
#' interpolated, as [predict.kovra()] does), so a grid of 10 `alpha` by 20
#' `lambda` costs 10 paths per resample, not 200 fits.
#'
#' The outcome decides the model: numbers give a least-squares
#' (`"gaussian"`) path, a factor with two classes a logistic
#' (`"binomial"`) one, whose event is the second level, and a factor with
#' more classes a multinomial one; `family = "poisson"` given to
#' `train()` fits counts. `alpha` may be anywhere in
#' \eqn{[0, 1]}{[0, 1]}: 0 is ridge regression.
#'
#' Without a `tuneGrid`, caret asks for `tuneLength` values of each
#' parameter: `alpha` evenly from 0.1 to 1, and `lambda` from a path at
#' `alpha = 0.5` on all the data, less its first and last penalties, as
#' caret's `"glmnet"` model does. With `search = "random"`, `alpha` is
#' drawn uniformly from (0, 1) and `lambda` as `2^u`, `u` uniform on
#' (-10, 3).
#'
#' Observation weights given to `train()` (`weights =`) reach [kovra()],
#' and so do the other arguments of `train()` that caret does not take
#' itself, such as `thresh`, `standardize`, `penalty.factor` or
#' `lower.limits`. kovra's progress bar stays off unless `progress = TRUE`
#' is given. The final model is the [kovra()] path fitted on all the data at
#' the chosen `alpha`, with the chosen `lambda` kept as its element
#' `lambdaOpt`; `varImp()` gives the absolute values of its coefficients
#' there (summed over the classes of a multinomial fit) and `predictors()`
#' the variables that are non-zero there.
#'
#' Building the description does not need \pkg{caret}, nor do its functions;
#' only `caret::train()`, which uses it, does.
#'
#' @return A list with the elements caret's custom models have (`label`,
#'   `library`, `type`, `parameters`, `grid`, `loop`, `fit`, `predict`,
#'   `prob`, `predictors`, `varImp`, `levels`, `tags`, `sort`, `trim`), to
#'   be given to `caret::train()` as `method`.
#' @seealso [kovra()] for the paths, and [cv_kovra()] to choose `lambda`
#'   alone by cross-validation without caret.
#' @export
#' @examples
#' model <- kovra_caret()
#' model$parameters
#'
#' if (requireNamespace("caret", quietly = TRUE)) {
#'   set.seed(1)
#'   ctrl <- caret::trainControl(method = "cv", number = 3)
#'   grid <- expand.grid(alpha = c(0.5, 1), lambda = c(1, 0.3, 0.1))
#'   tuned <- caret::train(mpg ~ ., data = mtcars, method = kovra_caret(),
#'                         trControl = ctrl, tuneGrid = grid)
#'   tuned$bestTune
#'   predict(tuned, newdata = head(mtcars, 3))
#' }
kovra_caret <- function() {
  list(
    label = "Certified Lasso and Elastic-Net Paths (kovra)",
    library = "kovra",
    type = c("Regression", "Classification"),
    parameters = data.frame(
      parameter = c("alpha", "lambda"),
      class = c("numeric", "numeric"),
      label = c("Mixing Percentage", "Regularization Parameter"),
      stringsAsFactors = FALSE),
    grid = caret_grid,
    loop = caret_loop,
    fit = caret_fit,
    predict = caret_predict,
    prob = caret_prob,
    predictors = caret_predictors,
    varImp = caret_var_imp,
    levels = function(x) {
      if (!is.null(x$obsLevels)) x$obsLevels else x$classnames
    },
    tags = c("Generalized Linear Model", "Implicit Feature Selection",
             "L1 Regularization", "L2 Regularization", "Linear Classifier",
             "Linear Regression"),
    # The simplest model first: the largest penalty, then the smallest
    # alpha, as for caret's glmnet.
    sort = function(x) x[order(-x$lambda, x$alpha), ],
    trim = caret_trim)
}

# The family a caret outcome asks for, as caret's glmnet model chooses it:
# numbers are least squares, two classes logistic regression, more the
# multinomial model.
caret_family <- function(y) {
  if (!is.factor(y) && !is.character(y)) return("gaussian")
  classes <- if (is.factor(y)) levels(y) else unique(y)
  if (length(classes) > 2L) "multinomial" else "binomial"
}

# caret hands over data frames, matrices or sparse matrices. kovra takes
# the first two as they are; other sparse classes are converted without
# the message kovra() would print on every resample.
caret_design <- function(x) {
  if (inherits(x, "Matrix")) as_dgc(x, "x", quiet = TRUE) else x
}

caret_grid <- function(x, y, len = NULL, search = "grid") {
  family <- caret_family(y)
  if (search != "grid") {
    return(data.frame(alpha = stats::runif(len, min = 0, max = 1),
                      lambda = 2^stats::runif(len, min = -10, max = 3)))
  }
  init <- kovra(caret_design(x), y, family = family, nlambda = len + 2,
                alpha = 0.5, progress = FALSE)
  lambda <- unique(init$lambda)
  lambda <- lambda[-c(1L, length(lambda))]
  lambda <- lambda[seq_len(min(length(lambda), len))]
  expand.grid(alpha = seq(0.1, 1, length.out = len), lambda = lambda)
}

# One fit per alpha, at its largest lambda; the other lambdas of that alpha
# are predicted from the same path. The grid is checked here because caret
# turns errors of fit() into warnings and goes on resampling.
caret_loop <- function(grid) {
  bad <- !is.finite(grid$alpha) | grid$alpha < 0 | grid$alpha > 1
  if (any(bad)) {
    stop(sprintf(paste0(
      "the tuning grid has alpha = %s, but kovra needs 0 <= alpha <= 1 ",
      "(0 is ridge regression, 1 the lasso); drop those rows"),
      paste(format(unique(grid$alpha[bad])), collapse = ", ")),
      call. = FALSE)
  }
  bad <- !is.finite(grid$lambda) | grid$lambda < 0
  if (any(bad)) {
    stop(sprintf(paste0(
      "the tuning grid has lambda = %s, but penalties must be finite ",
      "numbers >= 0; drop those rows"),
      paste(format(unique(grid$lambda[bad])), collapse = ", ")),
      call. = FALSE)
  }
  alphas <- unique(grid$alpha)
  loop <- data.frame(alpha = alphas, lambda = NA_real_)
  submodels <- vector("list", length(alphas))
  for (i in seq_along(alphas)) {
    lambdas <- grid$lambda[grid$alpha == alphas[i]]
    top <- which.max(lambdas)
    loop$lambda[i] <- lambdas[top]
    submodels[[i]] <- data.frame(lambda = lambdas[-top])
  }
  list(loop = loop, submodels = submodels)
}

caret_fit <- function(x, y, wts, param, lev, last, classProbs, ...) {
  args <- list(...)
  if (is.null(args$family)) args$family <- caret_family(y)
  if (is.null(args$progress)) args$progress <- FALSE
  if (!is.null(wts)) args$weights <- wts
  args <- c(list(x = caret_design(x), y = y, alpha = param$alpha), args)
  # Called by name from an environment that holds the arguments, so that
  # the fit's `call` names them instead of holding a copy of the data.
  env <- list2env(args, parent = environment())
  call <- as.call(c(list(quote(kovra)),
                    stats::setNames(lapply(names(args), as.name),
                                    names(args))))
  out <- eval(call, env)
  out$lambdaOpt <- param$lambda[1L]
  out
}

caret_predict <- function(modelFit, newdata, submodels = NULL) {
  s <- c(modelFit$lambdaOpt, submodels$lambda)
  type <- if (modelFit$family == "gaussian") "response" else "class"
  out <- stats::predict(modelFit, newx = caret_design(newdata), s = s,
                        type = type)
  columns <- lapply(seq_len(ncol(out)), function(j) out[, j])
  if (is.null(submodels)) columns[[1L]] else columns
}

caret_prob <- function(modelFit, newdata, submodels = NULL) {
  s <- c(modelFit$lambdaOpt, submodels$lambda)
  p <- stats::predict(modelFit, newx = caret_design(newdata), s = s,
                      type = "response")
  classes <- if (!is.null(modelFit$obsLevels)) modelFit$obsLevels else
    modelFit$classnames
  # Two classes: the second's probability per penalty; more: an array of
  # rows x classes x penalties.
  frames <- lapply(seq_len(dim(p)[length(dim(p))]), function(j) {
    probs <- if (length(dim(p)) == 3L) p[, , j] else cbind(1 - p[, j], p[, j])
    stats::setNames(data.frame(matrix(probs, nrow = nrow(p)),
                               row.names = NULL), classes)
  })
  if (is.null(submodels)) frames[[1L]] else frames
}

# The penalty a caret fit reports at: the one given, else the tuned one.
caret_lambda <- function(fit, lambda) {
  if (is.null(lambda)) lambda <- fit$lambdaOpt
  if (is.null(lambda)) {
    stop(paste0(
      "this kovra fit has no tuned penalty ('lambdaOpt'); give 'lambda'"),
      call. = FALSE)
  }
  if (length(lambda) != 1L) {
    stop(sprintf("give one value of 'lambda', not %d", length(lambda)),
         call. = FALSE)
  }
  lambda
}

# The coefficients of the variables at `lambda`, one column per class of a
# multinomial fit.
caret_coefficients <- function(fit, lambda) {
  cf <- stats::coef(fit, s = lambda)
  if (is.list(cf)) {
    return(do.call(cbind, lapply(cf, function(m) as.matrix(m)[-1L, 1L])))
  }
  as.matrix(cf)[-1L, 1L, drop = FALSE]
}

caret_predictors <- function(x, lambda = NULL, ...) {
  beta <- caret_coefficients(x, caret_lambda(x, lambda))
  rownames(beta)[rowSums(beta != 0) > 0]
}

# The size of a variable's coefficients; for several classes, summed over
# them, as caret's glmnet model does.
caret_var_imp <- function(object, lambda = NULL, ...) {
  beta <- caret_coefficients(object, caret_lambda(object, lambda))
  data.frame(Overall = rowSums(abs(beta)), row.names = rownames(beta))
}

# The final model keeps what predict() and print() read. The fingerprint
# of the data serves only exact refits, which caret never asks for.
caret_trim <- function(x) {
  x[c("call", "fingerprint", "objective", "passes")] <- NULL
  x
}
