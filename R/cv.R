#' Cross-validation for the lasso path
#'
#' Fits the path on all the data with [kovra()], then for each of `nfolds`
#' folds refits it on the other folds at the same penalties and measures the
#' squared error of the predictions for the left-out fold. For each penalty
#' the result has the mean squared error over the folds and its standard
#' error, and two choices of penalty: `lambda_min`, the one with the
#' smallest mean error, and `lambda_1se`, the largest penalty whose mean
#' error is within one standard error of that minimum (a sparser model that
#' predicts about as well).
#'
#' As in glmnet, the mean over folds is weighted by the fold sizes, and the
#' standard error is the weighted standard deviation of the fold errors
#' divided by \eqn{\sqrt{K - 1}}{sqrt(K - 1)} for \eqn{K} folds.
#'
#' The folds are drawn at random unless `foldid` is given, so call
#' [set.seed()] first for results that can be reproduced. Every fit runs in
#' its own session, which is released when the fit ends, also when it is
#' interrupted. In an interactive R session a progress bar shows the folds
#' when the full-data fit suggests the whole job will take more than a few
#' seconds.
#'
#' @inheritParams kovra
#' @param nfolds Number of folds, at least 2 and at most the number of
#'   rows. Ignored when `foldid` is given.
#' @param foldid Optional fold of each row: whole numbers, one per row of
#'   `X`, taking at least two distinct values.
#' @param ... Further arguments for [kovra()]: `lambda`, `nlambda`,
#'   `lambda_min_ratio`, `intercept`, `standardize`, `max_iter`, `tol`. The
#'   folds are fitted with the same settings.
#' @param progress `FALSE` to never show a progress bar.
#' @return An object of class `"cv_kovra"`: a list with
#'   \describe{
#'   \item{lambda}{the penalties of the full-data path;}
#'   \item{cvm, cvsd}{the cross-validated mean squared error and its
#'     standard error, per penalty;}
#'   \item{cvup, cvlo}{`cvm + cvsd` and `cvm - cvsd`;}
#'   \item{nzero}{the number of non-zero coefficients of the full-data fit;}
#'   \item{lambda_min, lambda_1se}{the chosen penalties;}
#'   \item{index}{their positions in `lambda`;}
#'   \item{fit}{the full-data path, a `"kovra"` object;}
#'   \item{foldid, nfolds}{the folds used;}
#'   \item{call}{the call.}
#'   }
#' @seealso [plot.cv_kovra()]; [coef.cv_kovra()] and [predict.cv_kovra()]
#'   for the chosen model.
#' @export
#' @examples
#' X <- as.matrix(mtcars[, -1])
#' set.seed(42)
#' cv <- cv_kovra(X, mtcars$mpg, nfolds = 5)
#' cv
#' coef(cv)                        # at lambda_1se
#' predict(cv, X[1:3, ], lambda = "lambda_min")
cv_kovra <- function(X, y, nfolds = 10L, foldid = NULL, ...,
                     progress = TRUE) {
  X <- as_design_matrix(X)
  check_response(y, nrow(X))
  y <- as.double(y)
  n <- nrow(X)
  check_flag(progress, "progress")
  foldid <- make_folds(n, nfolds, foldid)
  folds <- sort(unique(foldid))
  started <- proc.time()[["elapsed"]]
  fit <- kovra(X, y, ...)
  elapsed <- proc.time()[["elapsed"]] - started
  bar <- NULL
  if (progress && interactive() && elapsed * length(folds) > 3) {
    bar <- utils::txtProgressBar(max = length(folds), style = 3L)
    on.exit(close(bar), add = TRUE)
  }
  errors <- matrix(NA_real_, length(folds), length(fit$lambda))
  missed <- 0L
  for (k in seq_along(folds)) {
    out <- foldid == folds[k]
    fold_fit <- withCallingHandlers(
      kovra_fit(X[!out, , drop = FALSE], y[!out], lambda = fit$lambda,
                intercept = fit$intercept, standardize = fit$standardize,
                max_iter = fit$max_iter, tol = fit$tol, screen = fit$screen),
      kovra_not_converged = function(w) {
        missed <<- missed + 1L
        invokeRestart("muffleWarning")
      })
    predicted <- X[out, , drop = FALSE] %*% as.matrix(fold_fit$beta) +
      rep(fold_fit$a0, each = sum(out))
    errors[k, ] <- colMeans((y[out] - predicted)^2)
    if (!is.null(bar)) utils::setTxtProgressBar(bar, k)
  }
  if (missed > 0L) {
    warning(warningCondition(sprintf(paste0(
      "in %d of %d folds some fits stopped at max_iter = %d without ",
      "converging; raise 'max_iter' or loosen 'tol'"),
      missed, length(folds), as.integer(fit$max_iter)),
      class = "kovra_not_converged"))
  }
  new_cv_kovra(fit, errors, tabulate(match(foldid, folds)), foldid,
               call = match.call())
}

# The fold of each row: checked if given, otherwise drawn so that the folds
# differ in size by at most one.
make_folds <- function(n, nfolds, foldid) {
  if (is.null(foldid)) {
    check_count(nfolds, "nfolds", min = 2L)
    if (nfolds > n) {
      stop(sprintf("'nfolds' is %d but 'X' has only %d rows; use at most one fold per row",
                   as.integer(nfolds), n), call. = FALSE)
    }
    return(sample(rep_len(seq_len(nfolds), n)))
  }
  if (!is.numeric(foldid) || !is.null(dim(foldid)) ||
      any(!is.finite(foldid)) || any(foldid != round(foldid))) {
    stop(sprintf("'foldid' must be a vector of whole numbers, not %s",
                 describe_value(foldid)), call. = FALSE)
  }
  if (length(foldid) != n) {
    stop(sprintf("'foldid' has %d values but 'X' has %d rows; give one fold per row",
                 length(foldid), n), call. = FALSE)
  }
  if (length(unique(foldid)) < 2L) {
    stop("'foldid' must name at least two folds", call. = FALSE)
  }
  as.integer(foldid)
}

new_cv_kovra <- function(fit, errors, sizes, foldid, call) {
  w <- sizes / sum(sizes)
  cvm <- colSums(errors * w)
  cvsd <- sqrt(colSums((errors - rep(cvm, each = nrow(errors)))^2 * w) /
                 (nrow(errors) - 1L))
  best <- which.min(cvm)
  # Ties go to the largest penalty, the sparsest model.
  i_min <- which(cvm <= cvm[best])[1L]
  i_1se <- which(cvm <= cvm[best] + cvsd[best])[1L]
  structure(list(call = call,
                 lambda = fit$lambda,
                 cvm = cvm,
                 cvsd = cvsd,
                 cvup = cvm + cvsd,
                 cvlo = cvm - cvsd,
                 nzero = fit$df,
                 lambda_min = fit$lambda[i_min],
                 lambda_1se = fit$lambda[i_1se],
                 index = c(min = i_min, `1se` = i_1se),
                 fit = fit,
                 foldid = foldid,
                 nfolds = length(sizes)),
            class = "cv_kovra")
}

#' @rdname cv_kovra
#' @param x A result of `cv_kovra()`.
#' @param digits Significant digits.
#' @export
print.cv_kovra <- function(x, digits = max(3L, getOption("digits") - 3L),
                           ...) {
  cat("\nCall: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat(sprintf("Measure: mean squared error, %d-fold cross-validation\n\n",
              x$nfolds))
  i <- x$index
  shown <- function(v) as.character(signif(v, digits))
  table <- data.frame(Lambda = shown(x$lambda[i]),
                      Index = unname(i),
                      Measure = shown(x$cvm[i]),
                      SE = shown(x$cvsd[i]),
                      Nonzero = x$nzero[i],
                      row.names = c("min", "1se"))
  print(table)
  invisible(x)
}

#' Coefficients and predictions at the cross-validated penalty
#'
#' The full-data path of [cv_kovra()] at `lambda_1se` (the default),
#' `lambda_min` or any penalty; see [coef.kovra()].
#'
#' @param object A result of [cv_kovra()].
#' @param lambda `"lambda_1se"`, `"lambda_min"`, or penalties as numbers.
#' @param newx Predictors to predict for, as in [predict.kovra()].
#' @param ... Further arguments for [coef.kovra()] or [predict.kovra()].
#' @return As [coef.kovra()] and [predict.kovra()].
#' @export
#' @examples
#' X <- as.matrix(mtcars[, -1])
#' set.seed(42)
#' cv <- cv_kovra(X, mtcars$mpg, nfolds = 5)
#' coef(cv, lambda = "lambda_min")
#' predict(cv, X[1:3, ])
coef.cv_kovra <- function(object, lambda = "lambda_1se", ...) {
  stats::coef(object$fit, lambda = chosen_lambda(object, lambda), ...)
}

#' @rdname coef.cv_kovra
#' @export
predict.cv_kovra <- function(object, newx, lambda = "lambda_1se", ...) {
  stats::predict(object$fit, newx, lambda = chosen_lambda(object, lambda), ...)
}

chosen_lambda <- function(object, lambda) {
  if (is.character(lambda)) {
    if (length(lambda) != 1L || !lambda %in% c("lambda_1se", "lambda_min")) {
      stop(sprintf("'lambda' must be \"lambda_1se\", \"lambda_min\" or numbers, not %s",
                   describe_value(lambda)), call. = FALSE)
    }
    return(object[[lambda]])
  }
  lambda
}
