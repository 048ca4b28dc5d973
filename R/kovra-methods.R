#' Print a lasso path
#'
#' Shows the call and, for each penalty of the path, the number of non-zero
#' coefficients, the percentage of deviance explained and the penalty, as
#' glmnet does.
#'
#' @param x A fitted path from [kovra()].
#' @param digits Significant digits of the penalties.
#' @param ... Not used.
#' @return `x`, invisibly.
#' @export
#' @examples
#' fit <- kovra(as.matrix(mtcars[, -1]), mtcars$mpg, nlambda = 10)
#' print(fit)
print.kovra <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("\nCall: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  table <- data.frame(Nonzero = x$df,
                      `%Dev` = round(100 * x$dev_ratio, 2),
                      Lambda = as.character(signif(x$lambda, digits)),
                      check.names = FALSE)
  print(table)
  report_not_converged(x)
  invisible(x)
}

report_not_converged <- function(x) {
  missed <- sum(!x$converged)
  if (missed > 0L) {
    cat(sprintf("\n%d of %d fits stopped at max_iter = %d without converging\n",
                missed, length(x$converged), as.integer(x$max_iter)))
  }
}

#' Summarise a lasso path
#'
#' Gives the size of the problem, the settings, the range of the path and
#' how hard the solver worked, and for each predictor the largest penalty
#' at which it enters the model, with its coefficient at the smallest
#' penalty of the path.
#'
#' @param object A fitted path from [kovra()].
#' @param x A summary from `summary()`.
#' @param ... Not used.
#' @return `summary()`: an object of class `"summary.kovra"`, a list whose
#'   element `entry` is a data frame with one row per predictor (`variable`,
#'   `enters_at`, the penalty at which it first becomes non-zero, `NA` if
#'   never, and `coef_last`, its coefficient at the smallest penalty),
#'   ordered by entry. `print()` returns its argument invisibly.
#' @export
#' @examples
#' fit <- kovra(as.matrix(mtcars[, -1]), mtcars$mpg)
#' summary(fit)
summary.kovra <- function(object, ...) {
  beta <- as.matrix(object$beta)
  active <- beta != 0
  first <- apply(active, 1L, function(a) if (any(a)) which(a)[1L] else NA)
  entry <- data.frame(variable = rownames(beta),
                      enters_at = object$lambda[first],
                      coef_last = beta[, ncol(beta)],
                      row.names = NULL, stringsAsFactors = FALSE)
  entry <- entry[order(first, na.last = TRUE), , drop = FALSE]
  rownames(entry) <- NULL
  structure(list(call = object$call,
                 nobs = object$nobs,
                 nvars = object$nvars,
                 intercept = object$intercept,
                 standardize = object$standardize,
                 lambda = range(object$lambda),
                 nlambda = length(object$lambda),
                 df = range(object$df),
                 dev_ratio = object$dev_ratio[length(object$dev_ratio)],
                 iterations = object$iterations,
                 not_converged = sum(!object$converged),
                 max_iter = object$max_iter,
                 entry = entry),
            class = "summary.kovra")
}

#' @rdname summary.kovra
#' @export
print.summary.kovra <- function(x, ...) {
  cat("\nCall: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat(sprintf("Lasso path: %d observations, %d predictors; intercept %s, standardize %s\n",
              x$nobs, x$nvars, x$intercept, x$standardize))
  cat(sprintf("%d penalties from %s down to %s; %d to %d non-zero coefficients\n",
              x$nlambda, format(signif(x$lambda[2L], 4L)),
              format(signif(x$lambda[1L], 4L)), x$df[1L], x$df[2L]))
  cat(sprintf("Deviance explained at the smallest penalty: %.2f%%\n",
              100 * x$dev_ratio))
  cat(sprintf("Solver: %d iterations in all (at most %d for one penalty); ",
              sum(x$iterations), max(x$iterations)))
  if (x$not_converged > 0L) {
    cat(sprintf("%d fits stopped at max_iter = %d\n", x$not_converged,
                as.integer(x$max_iter)))
  } else {
    cat("every fit converged\n")
  }
  cat("\nPredictors in order of entry:\n")
  entry <- x$entry
  entry$enters_at <- as.character(signif(entry$enters_at, 4L))
  entry$coef_last <- as.character(signif(entry$coef_last, 4L))
  print(entry, row.names = FALSE)
  invisible(x)
}

#' Coefficients and predictions of a lasso path
#'
#' `coef()` gives the intercept and coefficients at any penalties;
#' `predict()` gives fitted values for new data, the coefficients, or the
#' indices of the non-zero coefficients.
#'
#' At a penalty of the path the stored fit is returned. Between two
#' penalties of the path the coefficients (and intercept) are interpolated
#' linearly in \eqn{\lambda}{lambda}, as glmnet does; outside the path those
#' of its nearest end are used. With `exact = TRUE` the model is refitted
#' instead: the path is followed again from its largest penalty down to the
#' requested ones, each fit warm-started from the previous one, which
#' requires the data of the fit as `X` and `y`.
#'
#' @param object A fitted path from [kovra()].
#' @param lambda Penalties at which to report: finite numbers
#'   \eqn{\ge 0}{>= 0}, in any order. By default those of the path.
#' @param exact `TRUE` to refit at penalties that are not on the path
#'   rather than interpolate.
#' @param X,y With `exact = TRUE`, the data the path was fitted on.
#' @param newx Predictors to predict for: a matrix or data frame with the
#'   columns of the `X` of the fit. When both have column names, the
#'   columns are matched by name; otherwise by position.
#' @param type `"response"` for fitted values, `"coefficients"` for what
#'   `coef()` gives, `"nonzero"` for the indices of the non-zero
#'   coefficients.
#' @param ... For `predict()`, `X` and `y` when `exact = TRUE`; otherwise
#'   not used.
#' @return `coef()` and `predict(type = "coefficients")`: a sparse matrix
#'   (class `"dgCMatrix"`) with one row per coefficient, `"(Intercept)"`
#'   first, and one column per penalty. `predict(type = "response")`: a
#'   matrix with one row per row of `newx` and one column per penalty.
#'   `predict(type = "nonzero")`: a list with one element per penalty, the
#'   (named) indices of the non-zero coefficients.
#' @export
#' @examples
#' X <- as.matrix(mtcars[, -1])
#' fit <- kovra(X, mtcars$mpg)
#' coef(fit, lambda = c(1, 0.1))
#' # between two penalties of the path: interpolated, or refitted
#' coef(fit, lambda = 0.3)
#' coef(fit, lambda = 0.3, exact = TRUE, X = X, y = mtcars$mpg)
#' predict(fit, X[1:4, ], lambda = 0.3)
#' predict(fit, lambda = 1, type = "nonzero")
coef.kovra <- function(object, lambda = NULL, exact = FALSE, X = NULL,
                       y = NULL, ...) {
  lambda <- requested_lambda(object, lambda)
  check_flag(exact, "exact")
  cf <- path_coefficients(object, lambda, exact, X, y)
  as_sparse(cf, rownames(cf), lambda_labels(lambda))
}

#' @rdname coef.kovra
#' @export
predict.kovra <- function(object, newx, lambda = NULL,
                          type = c("response", "coefficients", "nonzero"),
                          exact = FALSE, ...) {
  type <- match.arg(type)
  if (type == "coefficients") {
    return(coef.kovra(object, lambda = lambda, exact = exact, ...))
  }
  lambda <- requested_lambda(object, lambda)
  check_flag(exact, "exact")
  if (type == "response" && missing(newx)) {
    stop("predict(type = \"response\") needs 'newx', the predictors to predict for",
         call. = FALSE)
  }
  if (type == "response") newx <- match_newx(newx, object)
  cf <- path_coefficients(object, lambda, exact, ...)
  labels <- lambda_labels(lambda)
  if (type == "nonzero") {
    nonzero <- lapply(seq_len(ncol(cf)), function(j) which(cf[-1L, j] != 0))
    return(stats::setNames(nonzero, labels))
  }
  fitted <- newx %*% cf[-1L, , drop = FALSE] + rep(cf[1L, ], each = nrow(newx))
  dimnames(fitted) <- list(rownames(newx), labels)
  fitted
}

requested_lambda <- function(object, lambda) {
  if (is.null(lambda)) return(object$lambda)
  check_lambda_values(lambda)
  as.double(lambda)
}

# Intercept and coefficients at `lambda`, a dense (p + 1) x k matrix, by
# interpolation along the path or, with `exact`, by refitting.
path_coefficients <- function(object, lambda, exact, X = NULL, y = NULL) {
  if (exact && !all(lambda %in% object$lambda)) {
    cf <- refit_coefficients(object, lambda, X, y)
  } else {
    cf <- interpolate_coefficients(object, lambda)
  }
  rownames(cf) <- c("(Intercept)", rownames(object$beta))
  cf
}

# Linear interpolation in lambda between the two neighbouring fits of the
# path; penalties beyond either end take the fit at that end.
interpolate_coefficients <- function(object, lambda) {
  path <- object$lambda
  stored <- rbind(object$a0, as.matrix(object$beta))
  k <- length(path)
  if (k == 1L) return(stored[, rep(1L, length(lambda)), drop = FALSE])
  s <- pmin(pmax(lambda, path[k]), path[1L])
  # `path` decreases; in its reverse, s lies between positions `pos` and
  # `pos + 1`, which are the path's `lower` and `lower - 1`.
  pos <- findInterval(s, rev(path), rightmost.closed = TRUE)
  lower <- k + 1L - pos
  upper <- lower - 1L
  w <- (s - path[lower]) / (path[upper] - path[lower])
  stored[, upper, drop = FALSE] * rep(w, each = nrow(stored)) +
    stored[, lower, drop = FALSE] * rep(1 - w, each = nrow(stored))
}

# Follows the path again from its start down to the smallest requested
# penalty, taking in the requested ones, on the same data prepared the same
# way, and keeps the fits at the requested penalties.
refit_coefficients <- function(object, lambda, X, y) {
  if (is.null(X) || is.null(y)) {
    stop("exact = TRUE refits the model at penalties that are not on the path ",
         "and needs the data it was fitted on: give them as 'X' and 'y'",
         call. = FALSE)
  }
  X <- as_design_matrix(X)
  check_response(y, nrow(X))
  if (nrow(X) != object$nobs || ncol(X) != object$nvars) {
    stop(sprintf(paste0(
      "'X' has %d rows and %d columns but the model was fitted on %d rows ",
      "and %d columns; exact = TRUE needs the data of the fit"),
      nrow(X), ncol(X), object$nobs, object$nvars), call. = FALSE)
  }
  prep <- prepare_data(X, as.double(y), object$intercept, object$standardize)
  if (!same_data(prep, object)) {
    stop("'X' and 'y' are not the data the model was fitted on (the means or ",
         "scales of their columns, or the mean or spread of the response, ",
         "differ); exact = TRUE needs the data of the fit", call. = FALSE)
  }
  smallest <- min(lambda)
  walk <- sort(unique(c(object$lambda[object$lambda > smallest], lambda)),
               decreasing = TRUE)
  path <- fit_path(prep, walk, object$max_iter, object$tol)
  warn_not_converged(walk, path$converged, object$max_iter)
  cf <- unscale_coefficients(path$b[, match(lambda, walk), drop = FALSE], prep)
  rbind(cf$a0, cf$beta)
}

# A cheap fingerprint of the data: what the preparation computed from them.
same_data <- function(prep, object) {
  close <- function(a, b) isTRUE(all.equal(a, b, tolerance = 1e-10))
  scaling <- object$scaling
  close(prep$x_center, scaling$x_center) &&
    close(prep$x_scale, scaling$x_scale) &&
    close(prep$y_center, scaling$y_center) &&
    close(prep$null_dev, object$null_dev) &&
    identical(prep$constant, scaling$constant)
}

# `newx` as a double matrix whose columns line up with the fit's.
match_newx <- function(newx, object) {
  newx <- as_design_matrix(newx, "newx")
  expected <- rownames(object$beta)
  given <- colnames(newx)
  if (object$named && !is.null(given)) {
    missing <- setdiff(expected, given)
    if (length(missing) > 0L) {
      stop(sprintf("'newx' lacks %d of the columns the model was fitted on: %s",
                   length(missing),
                   paste(sprintf("'%s'", missing), collapse = ", ")),
           call. = FALSE)
    }
    return(newx[, expected, drop = FALSE])
  }
  if (ncol(newx) != length(expected)) {
    stop(sprintf(paste0(
      "'newx' has %d column%s but the model was fitted on %d; give the same ",
      "predictors in the same order"),
      ncol(newx), plural(seq_len(ncol(newx))), length(expected)),
      call. = FALSE)
  }
  newx
}
