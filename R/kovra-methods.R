#' Print a regularisation path
#'
#' Shows the call and, for each penalty of the path, the number of non-zero
#' coefficients (`Df`), the percentage of deviance explained (`%Dev`) and
#' the penalty (`Lambda`), as glmnet does, followed by a line on the
#' accuracy certificates of the fits.
#'
#' @param x A fitted path from [kovra()].
#' @param digits Significant digits of the penalties.
#' @param ... Not used; any argument here is an error.
#' @return `x`, invisibly.
#' @export
#' @examples
#' fit <- kovra(as.matrix(mtcars[, -1]), mtcars$mpg, nlambda = 10)
#' print(fit)
print.kovra <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  check_dots("print()", c("x", "digits"), ...)
  cat("\nCall: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  table <- data.frame(Df = x$df,
                      `%Dev` = round(100 * x$dev.ratio, 2),
                      Lambda = signif(x$lambda, digits),
                      check.names = FALSE, row.names = seq_along(x$df))
  print(table)
  cat("\n", certificate_line(x), "\n", sep = "")
  invisible(x)
}

# One line on the duality gaps of a path.
certificate_line <- function(x) {
  k <- length(x$lambda)
  if (all(is.na(x$converged))) {
    return("Duality gaps: not recorded for this fit")
  }
  missed <- sum(!x$converged, na.rm = TRUE)
  worst <- suppressWarnings(max(x$gap, na.rm = TRUE))
  if (missed == 0L) {
    sprintf(paste0(
      "Certified: all %d penalties within a relative duality gap of %s ",
      "(largest gap %s)"), k, format(x$thresh), format(signif(worst, 3L)))
  } else {
    sprintf(paste0(
      "Not certified: %d of %d penalties stopped at maxit = %d above the ",
      "relative duality gap %s (largest gap %s)"), missed, k,
      as.integer(x$maxit), format(x$thresh), format(signif(worst, 3L)))
  }
}

#' Summarise a regularisation path
#'
#' Gives the size of the problem, the settings, the range of the path, the
#' accuracy certificates and the work done, and for each predictor the
#' largest penalty at which it enters the model, with its coefficient at the
#' smallest penalty of the path.
#'
#' @param object A fitted path from [kovra()].
#' @param x A summary from `summary()`.
#' @param ... Not used; any argument here is an error.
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
  check_dots("summary()", "object", ...)
  beta <- object$beta
  k <- ncol(beta)
  # The first penalty at which each row is non-zero, from the sparse
  # structure (never densified).
  nz <- Matrix::summary(beta)
  nz <- nz[nz$x != 0, , drop = FALSE]
  first <- rep(NA_integer_, nrow(beta))
  if (nrow(nz) > 0L) {
    earliest <- tapply(nz$j, nz$i, min)
    first[as.integer(names(earliest))] <- as.integer(earliest)
  }
  entry <- data.frame(variable = rownames(beta),
                      enters_at = object$lambda[first],
                      coef_last = as.vector(beta[, k]),
                      row.names = NULL, stringsAsFactors = FALSE)
  entry <- entry[order(first, na.last = TRUE), , drop = FALSE]
  rownames(entry) <- NULL
  structure(list(call = object$call,
                 family = object$family,
                 nobs = object$nobs,
                 nvars = object$nvars,
                 alpha = object$alpha,
                 intercept = object$intercept,
                 standardize = object$standardize,
                 lambda = range(object$lambda),
                 nlambda = k,
                 df = range(object$df),
                 dev.ratio = object$dev.ratio[k],
                 npasses = object$npasses,
                 certificate = certificate_line(object),
                 entry = entry),
            class = "summary.kovra")
}

#' @rdname summary.kovra
#' @export
print.summary.kovra <- function(x, ...) {
  check_dots("print()", "x", ...)
  cat("\nCall: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat(sprintf(paste0(
    "%s path (alpha = %s): %d observations, %d predictors; intercept %s, ",
    "standardize %s\n"),
    kovra_family(x$family)$title,
    format(x$alpha), x$nobs, x$nvars, x$intercept, x$standardize))
  cat(sprintf("%d penalties from %s down to %s; %d to %d non-zero coefficients\n",
              x$nlambda, format(signif(x$lambda[2L], 4L)),
              format(signif(x$lambda[1L], 4L)), x$df[1L], x$df[2L]))
  cat(sprintf("Deviance explained at the smallest penalty: %.2f%%\n",
              100 * x$dev.ratio))
  cat(sprintf("%s; %d passes over the data in all\n", x$certificate,
              x$npasses))
  cat("\nPredictors in order of entry:\n")
  entry <- x$entry
  entry$enters_at <- as.character(signif(entry$enters_at, 4L))
  entry$coef_last <- as.character(signif(entry$coef_last, 4L))
  print(entry, row.names = FALSE)
  invisible(x)
}

#' Coefficients and predictions of a regularisation path
#'
#' As glmnet's `coef()` and `predict()`: coefficients at any penalties `s`,
#' and for new data the linear predictor (`"link"`), the fitted mean,
#' probability or, for the poisson family, \eqn{e^{\eta}}{exp(link)},
#' for the cox family the relative risk \eqn{e^{\eta}}{exp(link)}
#' (`"response"`) or, for the binomial family, the predicted
#' class (`"class"`); also the indices of the non-zero coefficients
#' (`"nonzero"`).
#'
#' At a penalty of the path the stored fit is used. Between two penalties of
#' the path the intercept and coefficients are interpolated linearly in
#' \eqn{\lambda}{lambda}, as in glmnet; outside the path those of its
#' nearest end are used. With `exact = TRUE`, penalties `s` that are not on
#' the path are fitted instead, along with the path's own, with the
#' settings of the fit; this needs the data of the fit, given as `x` and `y`
#' (and `weights` and `offset` if the fit had them), which are checked
#' against a fingerprint of the original data.
#'
#' Unlike glmnet, the columns of `newx` are matched by name when both `x`
#' and `newx` have column names (extra columns of `newx` are ignored, a
#' missing one is an error); otherwise by position. A `newx` whose names
#' are duplicated cannot be matched by name and is refused, unless its
#' names are exactly those of the `x` of the fit, in which case the columns
#' are taken by position.
#'
#' @param object A fitted path from [kovra()].
#' @param newx Predictors to predict for: a matrix, data frame, sparse
#'   matrix or `"big.matrix"` of doubles (read in place) with the columns of
#'   the `x` of the fit (a vector is taken as one row).
#' @param s Penalties at which to report: finite numbers \eqn{\ge 0}{>= 0},
#'   in any order. By default those of the path.
#' @param type `"link"` for the linear predictor, `"response"` for the
#'   fitted values (gaussian), probabilities of the event (binomial) or
#'   means, the exponential of the link with the offset included (poisson),
#'   the relative risk, the same (cox),
#'   `"class"` for the predicted class (binomial), `"coefficients"` for
#'   what `coef()` gives, `"nonzero"` for the indices of the non-zero
#'   coefficients.
#' @param exact `TRUE` to fit penalties that are not on the path rather than
#'   interpolate (see Details).
#' @param newoffset For a fit with an offset, the offset of each row of
#'   `newx`.
#' @param ... With `exact = TRUE`: the data of the fit, `x`, `y` and, if it
#'   had them, `weights` and `offset`. Any other argument is an error.
#' @return `coef()` and `predict(type = "coefficients")`: a sparse matrix
#'   (class `"dgCMatrix"`) with one row per coefficient, `"(Intercept)"`
#'   first (none for the cox family, as glmnet's), and one column per penalty (named `s0`, `s1`, ... for the path,
#'   `s1`, `s2`, ... or the names of `s` otherwise). `"link"` and
#'   `"response"`: a matrix with one row per row of `newx` and one column
#'   per penalty. `"class"`: the same, holding class names. `"nonzero"`:
#'   the indices of the non-zero coefficients (the intercept left out) per
#'   penalty, in glmnet's shapes: a data frame with one column per penalty
#'   when every penalty has the same number of them (a single column named
#'   `which`, one row per penalty, when that number is 1), otherwise a list
#'   with one element per penalty, `NULL` where none is non-zero; a list of
#'   `NULL`s when no coefficient is non-zero at any of the penalties (`NULL`
#'   when `x` has one column).
#' @export
#' @examples
#' x <- as.matrix(mtcars[, -1])
#' fit <- kovra(x, mtcars$mpg)
#' coef(fit, s = c(1, 0.1))
#' # between two penalties of the path: interpolated, or fitted
#' coef(fit, s = 0.3)
#' coef(fit, s = 0.3, exact = TRUE, x = x, y = mtcars$mpg)
#' predict(fit, newx = x[1:4, ], s = 0.3)
#' predict(fit, s = 1, type = "nonzero")
#'
#' logit <- kovra(x[, c("hp", "wt", "qsec")], mtcars$am, family = "binomial")
#' predict(logit, x[1:4, c("hp", "wt", "qsec")], s = 0.01, type = "response")
coef.kovra <- function(object, s = NULL, exact = FALSE, ...) {
  predict.kovra(object, s = s, type = "coefficients", exact = exact, ...)
}

#' @rdname coef.kovra
#' @export
predict.kovra <- function(object, newx, s = NULL,
                          type = c("link", "response", "coefficients",
                                   "nonzero", "class"),
                          exact = FALSE, newoffset, ...) {
  check_dots("predict()", names(formals(predict.kovra)), ...,
             allowed = c("x", "y", "weights", "offset"),
             advice = c(lambda = "use 's'"))
  type <- check_choice(type, c("link", "response", "coefficients",
                               "nonzero", "class"), "type")
  if (type == "class" && object$family != "binomial") {
    stop(sprintf("type = \"class\" is for binomial fits; this one is %s",
                 object$family), call. = FALSE)
  }
  check_flag(exact, "exact")
  if (!is.null(s)) s <- stats::setNames(check_lambda_values(s, "s"), names(s))
  needs_x <- type %in% c("link", "response", "class")
  if (needs_x && missing(newx)) {
    stop(sprintf(paste0(
      "predict(type = \"%s\") needs 'newx', the predictors to predict for"),
      type), call. = FALSE)
  }
  cf <- path_coefficients(object, s, exact, ...)
  if (type == "coefficients") {
    # A family without an intercept (Cox's) reports none, as glmnet.
    if (isFALSE(kovra_family(object$family)$intercept)) {
      return(cf[-1L, , drop = FALSE])
    }
    return(cf)
  }
  if (type == "nonzero") return(nonzero_steps(cf[-1L, , drop = FALSE]))
  if (is_big_matrix(newx)) {
    # Read in place, only the columns with a non-zero coefficient.
    newx <- check_big_matrix(newx, "newx")
    cols <- newx_columns(colnames(newx), ncol(newx), object)
    link <- big_matrix_product(newx, NULL, cols %||% seq_len(ncol(newx)),
                               cf[-1L, , drop = FALSE])
  } else {
    newx <- match_newx(newx, object)
    link <- as.matrix(newx %*% cf[-1L, , drop = FALSE])
  }
  link <- link + rep(as.vector(cf[1L, ]), each = nrow(newx))
  dimnames(link) <- list(rownames(newx), colnames(cf))
  if (object$offset) {
    if (missing(newoffset)) {
      stop(paste0(
        "the model was fitted with an offset: give 'newoffset', the offset ",
        "of each row of 'newx'"), call. = FALSE)
    }
    link <- link + check_offset_for(newoffset, nrow(newx))
  } else if (!missing(newoffset)) {
    stop(paste0(
      "'newoffset' was given but the model was fitted without an offset; ",
      "drop it"), call. = FALSE)
  }
  if (type == "link") return(link)
  if (type == "response") return(kovra_family(object$family)$mean(link))
  classes <- object$classnames[ifelse(link > 0, 2L, 1L)]
  array(classes, dim(link), dimnames(link))
}

check_offset_for <- function(newoffset, n) {
  tryCatch(check_offset(newoffset, n), error = function(e) {
    stop(sub("'offset'", "'newoffset'", sub("'x' has", "'newx' has",
                                          conditionMessage(e), fixed = TRUE),
             fixed = TRUE), call. = FALSE)
  })
}

# The indices of the non-zero rows of `beta` per column, in the shapes
# glmnet's predict(type = "nonzero") gives them, which depend on the counts:
# code written for glmnet indexes into exactly these.
nonzero_steps <- function(beta) {
  if (nrow(beta) == 1L) {
    return(apply(as.matrix(beta), 2L, function(b) if (b != 0) 1 else NULL))
  }
  active <- which(as.vector(Matrix::rowSums(beta != 0) > 0))
  if (length(active) == 0L) {
    return(stats::setNames(vector("list", ncol(beta)), colnames(beta)))
  }
  on <- as.matrix(beta[active, , drop = FALSE] != 0)
  # apply() simplifies to a matrix, or to a vector when every column has
  # one index, whenever the counts are equal; glmnet then returns a data
  # frame, whose single column is named "which" in the vector case.
  out <- apply(on, 2L, function(hit) if (any(hit)) active[hit] else NULL)
  if (is.list(out)) return(out)
  if (is.matrix(out)) data.frame(out) else data.frame(which = out)
}

# Intercept and coefficients at `s` as a (p + 1) x k "dgCMatrix": the path's
# own columns, interpolated ones, or, with `exact`, refitted ones.
path_coefficients <- function(object, s, exact, ...) {
  stored <- stack_coefficients(object$a0, object$beta)
  if (is.null(s)) return(stored)
  labels <- names(s)
  if (is.null(labels)) labels <- paste0("s", seq_along(s))
  if (exact && !all(s %in% object$lambda)) {
    cf <- refit_coefficients(object, s, ...)
  } else {
    cf <- interpolate_coefficients(stored, object$lambda, s)
  }
  dimnames(cf) <- list(rownames(stored), labels)
  cf
}

# Linear interpolation in lambda between the two neighbouring fits of the
# path, as glmnet's; penalties beyond either end take the fit at that end.
interpolate_coefficients <- function(stored, path, s) {
  k <- length(path)
  if (k == 1L) return(stored[, rep(1L, length(s)), drop = FALSE])
  s <- pmin(pmax(s, path[k]), path[1L])
  # `path` decreases; in its reverse s lies between positions `pos` and
  # `pos + 1`, which are the path's `lower` and `lower - 1`.
  pos <- findInterval(s, rev(path), rightmost.closed = TRUE)
  lower <- k + 1L - pos
  upper <- pmax(lower - 1L, 1L)
  w <- ifelse(lower == upper, 1, (s - path[lower]) /
                (path[upper] - path[lower]))
  out <- stored[, upper, drop = FALSE] %*% Matrix::Diagonal(x = w) +
    stored[, lower, drop = FALSE] %*% Matrix::Diagonal(x = 1 - w)
  methods::as(out, "CsparseMatrix")
}

# Fits the path again at its own penalties and those of `s`, on the data of
# the fit given in `...`, and keeps the columns at `s`.
refit_coefficients <- function(object, s, x = NULL, y = NULL,
                               weights = NULL, offset = NULL) {
  if (!is.null(object$database)) {
    stop(paste0(
      "exact = TRUE is not available for a fit on a database table (its ",
      "rows are not kept); fit again with the penalties wanted in 'lambda'"),
      call. = FALSE)
  }
  if (!is.null(object$refits)) {
    stop(paste0(
      "exact = TRUE refits the penalised path, not the relaxed fits or ",
      "their blends (gamma < 1); use gamma = 1, or fit again with the ",
      "penalties wanted in 'lambda'"), call. = FALSE)
  }
  need <- c("x", "y", if (!is.null(object$fingerprint$weights)) "weights",
            if (object$offset) "offset")
  given <- c(x = !is.null(x), y = !is.null(y), weights = !is.null(weights),
             offset = !is.null(offset))
  lacking <- need[!given[need]]
  if (length(lacking) > 0L) {
    stop(sprintf(paste0(
      "exact = TRUE fits the model at penalties that are not on the path ",
      "and needs the data it was fitted on: give %s as in the original call"),
      paste(sprintf("'%s'", lacking), collapse = " and ")), call. = FALSE)
  }
  scanned <- scan_design(x, quiet = TRUE)
  x <- scanned$x
  weights <- check_weights(weights, nrow(x))
  y <- prepare_response(y, nrow(x), object$family, weights)$y
  offset <- check_offset(offset, nrow(x))
  check_same_data(object, x, y, weights, offset, scanned$columns$fingerprint)
  walk <- sort(unique(c(object$lambda, s)), decreasing = TRUE)
  path <- run_engine(x, y, weights, offset, settings_of(object), walk)
  interpolate_coefficients(stack_coefficients(path$a0, path$beta),
                           path$lambda, s)
}

# An exact refit on other data would answer another question than the
# fit's: the data must match the fingerprint the fit took of them. `sums`
# are x's when scan_design() took them.
check_same_data <- function(object, x, y, weights, offset, sums = NULL) {
  stored <- object$fingerprint
  redo <- paste0("exact = TRUE refits the model on the data it was fitted ",
                 "on: give 'x', 'y'%s as in the original call")
  extra <- c(if (!is.null(stored$weights)) "'weights'",
             if (!is.null(stored$offset)) "'offset'")
  redo <- sprintf(redo, if (length(extra))
    paste0(", ", paste(extra, collapse = " and ")) else "")
  if (!identical(stored$version, 2L)) {
    stop(paste0(
      "this fit was made by an older version of kovra and cannot check ",
      "that the data given are those of the fit; fit it again with kovra() ",
      "to use exact = TRUE"), call. = FALSE)
  }
  if (nrow(x) != stored$rows || ncol(x) != stored$cols) {
    stop(sprintf(paste0(
      "'x' has %d rows and %d columns but the model was fitted on %d rows ",
      "and %d columns; %s"), nrow(x), ncol(x), stored$rows, stored$cols,
      redo), call. = FALSE)
  }
  for (arg in c("weights", "offset")) {
    if (is.null(stored[[arg]]) && !is.null(get(arg))) {
      stop(sprintf(paste0(
        "'%s' was given but the model was fitted without it; drop it"),
        arg), call. = FALSE)
    }
  }
  differ <- fingerprint_mismatch(
    data_fingerprint(x, y, weights, offset, sums), stored)
  if (length(differ) > 0L) {
    stop(sprintf(paste0(
      "%s %s not the data the model was fitted on (the values, or their ",
      "order, differ); %s"),
      paste(sprintf("'%s'", differ), collapse = " and "),
      if (length(differ) == 1L) "is" else "are", redo), call. = FALSE)
  }
  invisible()
}

# The intercepts on top of the coefficients, one column per penalty.
stack_coefficients <- function(a0, beta) {
  top <- Matrix::Matrix(matrix(as.double(a0), 1L), sparse = TRUE)
  stored <- methods::as(rbind(top, beta), "CsparseMatrix")
  if (!is.null(rownames(beta))) {
    dimnames(stored) <- list(c("(Intercept)", rownames(beta)),
                             colnames(beta))
  }
  stored
}

# `newx` as a matrix (or "dgCMatrix") whose columns line up with the fit's.
match_newx <- function(newx, object) {
  if (is.null(dim(newx)) && is.numeric(newx) && !is.object(newx)) {
    newx <- matrix(newx, 1L, dimnames = list(NULL, names(newx)))
  }
  newx <- as_design(newx, "newx", quiet = TRUE)
  cols <- newx_columns(colnames(newx), ncol(newx), object)
  if (is.null(cols)) newx else newx[, cols, drop = FALSE]
}

# Which columns of `newx` are the fit's, in its order: by name when both
# have names, else by position (NULL: all of them as they are).
newx_columns <- function(given, p, object) {
  expected <- rownames(object$beta)
  if (object$named && !is.null(given)) {
    if (identical(given, object$given_names)) return(NULL)
    dup <- unique(given[duplicated(given)])
    if (length(dup) > 0L) {
      stop(sprintf(paste0(
        "'newx' has duplicated column names (%s), so its columns cannot be ",
        "matched to the model's by name; give unique names, or drop the ",
        "names to match by position"), quote_names(dup)), call. = FALSE)
    }
    missing <- setdiff(expected, given)
    if (length(missing) > 0L) {
      stop(sprintf(
        "'newx' lacks %d of the columns the model was fitted on: %s",
        length(missing), quote_names(missing, 10L)), call. = FALSE)
    }
    return(match(expected, given))
  }
  if (p != length(expected)) {
    stop(sprintf(paste0(
      "'newx' has %d column%s but the model was fitted on %d; give the same ",
      "predictors in the same order"),
      p, plural(seq_len(p)), length(expected)), call. = FALSE)
  }
  NULL
}

#' Deviance, number of observations and fitted values of a path
#'
#' `deviance()` gives, as glmnet does, the deviance of each fit of the path,
#' `(1 - dev.ratio) * nulldev`: for the gaussian family the (weighted)
#' residual sum of squares, for the binomial family twice the negative
#' log-likelihood, for the poisson family the Poisson deviance
#' \eqn{2 \sum_i w_i (y_i \log(y_i / \mu_i) - (y_i - \mu_i))}{2 sum_i w_i
#' (y_i log(y_i / mu_i) - (y_i - mu_i))}, for the cox family twice the
#' partial likelihood's distance from the saturated model's. `nobs()` gives the number of observations. kovra keeps no
#' fitted values, like glmnet; `fitted()` says how to get them.
#'
#' @param object A fitted path from [kovra()].
#' @param ... Not used; any argument here is an error.
#' @return `deviance()`: one number per penalty. `nobs()`: one number.
#'   `fitted()`: an error, pointing to [predict.kovra()].
#' @export
#' @examples
#' x <- as.matrix(mtcars[, -1])
#' fit <- kovra(x, mtcars$mpg, nlambda = 5)
#' deviance(fit)
#' nobs(fit)
#' predict(fit, newx = x, s = fit$lambda[5])[1:3, ]
deviance.kovra <- function(object, ...) {
  check_dots("deviance()", "object", ...)
  (1 - object$dev.ratio) * object$nulldev
}

#' @rdname deviance.kovra
#' @export
nobs.kovra <- function(object, ...) {
  check_dots("nobs()", "object", ...)
  object$nobs
}

#' @rdname deviance.kovra
#' @export
fitted.kovra <- function(object, ...) {
  stop(paste0(
    "a kovra fit keeps no fitted values (nor does glmnet's); use ",
    "predict(fit, newx = x, type = \"response\"), with 's' for the ",
    "penalties"), call. = FALSE)
}

#' The family of a fitted path
#'
#' As glmnet's `family()` method for the fits of its built-in families: the
#' name of the family, named as glmnet names the class of such a fit
#' (`c(elnet = "gaussian")`, `c(lognet = "binomial")` or
#' `c(fishnet = "poisson")`), so code that
#' compares it with `"binomial"`, or reads it with `switch()`, behaves as
#' with glmnet. For a cross-validation, the family of its full path.
#'
#' @param object A path from [kovra()] or a result of [cv_kovra()].
#' @param ... Not used; any argument here is an error.
#' @return A named character string.
#' @export
#' @examples
#' x <- as.matrix(mtcars[, c("hp", "wt", "qsec")])
#' family(kovra(x, mtcars$mpg, nlambda = 5))
#' family(kovra(x, mtcars$am, family = "binomial", nlambda = 5))
family.kovra <- function(object, ...) {
  check_dots("family()", "object", ...)
  stats::setNames(object$family, kovra_family(object$family)$glmnet_class)
}

#' @rdname family.kovra
#' @export
family.cv_kovra <- function(object, ...) {
  check_dots("family()", "object", ...)
  family.kovra(object$kovra.fit)
}
