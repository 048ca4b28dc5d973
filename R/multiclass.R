# The multinomial family in the R layer: its response, its offset, the
# shapes of its fit (a list of coefficient matrices, one per class, and a
# matrix of intercepts, as glmnet's "multnet"), its predictions and its
# cross-validation. The engine takes the response as an n x K matrix of
# class proportions and returns K coefficients per column (engine.R).

# A factor, character, logical or integer vector of classes, or a matrix
# of counts or proportions with one column per class. A matrix's rows are
# scaled to proportions and their totals multiply the weights, as glmnet
# does, so that a row of counts weighs as much as its count.
multinomial_response <- function(y, n, weights) {
  if (is.data.frame(y)) y <- as.matrix(y)
  if (is.matrix(y)) {
    if (!is.numeric(y)) {
      stop(sprintf(paste0(
        "a matrix 'y' for family = \"multinomial\" must hold counts or ",
        "proportions (numbers >= 0), not %s"), describe_type(y)),
        call. = FALSE)
    }
    if (nrow(y) != n) {
      stop(sprintf(paste0(
        "'y' has %d rows but 'x' has %d; give one row of class counts per ",
        "row of 'x'"), nrow(y), n), call. = FALSE)
    }
    check_finite(y, "y")
    if (any(y < 0)) {
      first <- which(y < 0, arr.ind = TRUE)[1L, ]
      stop(sprintf(paste0(
        "'y' has negative counts (the first at row %d, column %d); ",
        "family = \"multinomial\" needs counts or proportions >= 0"),
        first[[1L]], first[[2L]]), call. = FALSE)
    }
    classes <- colnames(y)
    if (is.null(classes)) classes <- as.character(seq_len(ncol(y)))
    counts <- matrix(as.double(y), n, dimnames = NULL)
  } else {
    if (!(is.factor(y) || is.character(y) || is.logical(y) ||
          (is.numeric(y) && !is.object(y)))) {
      stop(sprintf(paste0(
        "'y' must be a factor (or a character or integer vector) of ",
        "classes, or a matrix of class counts, for family = ",
        "\"multinomial\", not %s"), describe_type(y)), call. = FALSE)
    }
    check_response_length(y, n)
    if (anyNA(y) || (is.numeric(y) && any(!is.finite(y)))) {
      missing <- which(is.na(y) | (is.numeric(y) & !is.finite(y)))
      stop(sprintf(paste0(
        "'y' has %d missing value%s (the first at position %d); remove them ",
        "before fitting"), length(missing), plural(missing), missing[1L]),
        call. = FALSE)
    }
    f <- if (is.factor(y)) y else factor(y)
    classes <- levels(f)
    counts <- matrix(0, n, length(classes))
    counts[cbind(seq_len(n), as.integer(f))] <- 1
  }
  k <- ncol(counts)
  if (k < 2L) {
    stop(sprintf(paste0(
      "'y' has %d class%s; family = \"multinomial\" needs at least two"),
      k, if (k == 1L) "" else "es"), call. = FALSE)
  }
  total <- rowSums(counts)
  w <- if (is.null(weights)) rep(1, n) else weights
  w <- w * total
  if (!(sum(w) > 0)) {
    stop(paste0(
      "every row of 'y' has a total of 0 (or weight 0); family = ",
      "\"multinomial\" needs some counts"), call. = FALSE)
  }
  # A row of no counts carries no weight; its proportions are immaterial.
  counts[total == 0, ] <- 1 / k
  prop <- counts / ifelse(total > 0, total, 1)
  present <- colSums(prop * w)
  if (any(present <= 0)) {
    empty <- classes[present <= 0]
    stop(sprintf(paste0(
      "class%s %s of 'y' %s no observations%s; drop %s (for a factor, with ",
      "droplevels())"), if (length(empty) == 1L) "" else "es",
      quote_names(empty), if (length(empty) == 1L) "has" else "have",
      if (!is.null(weights)) " with positive weight" else "",
      if (length(empty) == 1L) "it" else "them"), call. = FALSE)
  }
  list(y = prop, classnames = classes,
       weights = if (is.null(weights) && all(total == 1)) NULL else w)
}

# The offset of a multinomial fit: an n x K matrix (one column per class),
# as glmnet's.
multinomial_offset <- function(offset, n, k, arg = "offset") {
  if (is.null(offset)) return(NULL)
  if (!is.numeric(offset) || !is.matrix(offset) || nrow(offset) != n ||
      ncol(offset) != k) {
    stop(sprintf(paste0(
      "'%s' must be a numeric matrix of %d rows and %d columns (one per ",
      "class) for family = \"multinomial\", not %s"), arg, n, k,
      describe_value(offset)), call. = FALSE)
  }
  check_finite(offset, arg)
  matrix(as.double(offset), n, k)
}

# The engine's name for the family, with its penalty's grouping.
engine_family <- function(model_settings) {
  if (identical(model_settings$family, "multinomial") &&
      isTRUE(model_settings$grouped)) {
    return("multinomial_grouped")
  }
  model_settings$family
}

# glmnet's "multnet" fields from the engine's path: one p x k coefficient
# matrix per class, the intercepts K x k centred to sum 0 over the classes
# (the likelihood cannot tell them from the same plus a constant), and the
# number of non-zero coefficients per class.
multinomial_fields <- function(path, names, classes, steps) {
  k <- length(path$lambda)
  K <- length(classes)
  p <- nrow(path$beta) / K
  a0 <- matrix(as.double(path$a0), K, k, dimnames = list(classes, steps))
  a0 <- sweep(a0, 2L, colMeans(a0))
  beta <- lapply(seq_len(K), function(c) {
    b <- path$beta[(c - 1L) * p + seq_len(p), , drop = FALSE]
    dimnames(b) <- list(names, steps)
    methods::as(b, "CsparseMatrix")
  })
  names(beta) <- classes
  dfmat <- t(vapply(beta, function(b) as.double(Matrix::colSums(b != 0)),
                    double(k)))
  if (k == 1L) dfmat <- matrix(dfmat, K, 1L)
  dimnames(dfmat) <- list(classes, steps)
  list(a0 = a0, beta = beta, dfmat = dfmat)
}

#' Coefficients and predictions of a multinomial path
#'
#' As glmnet's methods for its `"multnet"` fits, in glmnet's shapes: for
#' each class its intercept and coefficients, and for new data the linear
#' predictors, the class probabilities or the most probable class. Between
#' two penalties of the path the coefficients are interpolated linearly in
#' \eqn{\lambda}{lambda}, as in glmnet. Columns of `newx` are matched as
#' [predict.kovra()] matches them. `plot()` and `summary()` are not
#' available for multinomial fits and say so.
#'
#' @param object,x A path from [kovra()] with `family = "multinomial"`.
#' @param newx Predictors to predict for, with the columns of the `x` of
#'   the fit.
#' @param s Penalties at which to report, by default those of the path.
#' @param type `"link"` for the linear predictors, `"response"` for the
#'   class probabilities, `"class"` for the most probable class,
#'   `"coefficients"` for what `coef()` gives, `"nonzero"` for the indices
#'   of the non-zero coefficients.
#' @param exact Only `FALSE`, or `TRUE` with penalties `s` of the path:
#'   fits at other penalties are not available for multinomial paths.
#' @param newoffset For a fit with an offset, a matrix of the offsets of
#'   each row of `newx` (rows) and class (columns).
#' @param ... Not used; any argument here is an error.
#' @return `coef()` and `"coefficients"`: a list with one sparse matrix per
#'   class (`"(Intercept)"` first, one column per penalty). `"link"` and
#'   `"response"`: an array of rows of `newx` x classes x penalties.
#'   `"class"`: a character matrix of rows x penalties. `"nonzero"`: per
#'   class the indices of the non-zero coefficients per penalty (for a
#'   grouped fit, one such set, counting the intercept's row first as
#'   glmnet does).
#' @examples
#' x <- as.matrix(iris[, 1:4])
#' fit <- kovra(x, iris$Species, family = "multinomial", nlambda = 20)
#' coef(fit, s = 0.05)
#' predict(fit, x[c(1, 51, 101), ], s = 0.05, type = "response")
#' predict(fit, x[c(1, 51, 101), ], s = c(0.1, 0.01), type = "class")
#' @export
coef.kovra_multinomial <- function(object, s = NULL, exact = FALSE, ...) {
  predict.kovra_multinomial(object, s = s, type = "coefficients",
                            exact = exact, ...)
}

#' @rdname coef.kovra_multinomial
#' @export
predict.kovra_multinomial <- function(object, newx, s = NULL,
                                      type = c("link", "response",
                                               "coefficients", "class",
                                               "nonzero"),
                                      exact = FALSE, newoffset, ...) {
  check_dots("predict()", names(formals(predict.kovra_multinomial)), ...,
             advice = c(lambda = "use 's'"))
  type <- check_choice(type, c("link", "response", "coefficients", "class",
                               "nonzero"), "type")
  check_flag(exact, "exact")
  if (!is.null(s)) s <- check_lambda_values(s, "s")
  if (exact && !is.null(s) && !all(s %in% object$lambda)) {
    stop(paste0(
      "exact = TRUE is not available for multinomial fits; fit again with ",
      "the penalties wanted in 'lambda'"), call. = FALSE)
  }
  classes <- object$classnames
  cf <- lapply(seq_along(classes), function(c) {
    stored <- stack_coefficients(object$a0[c, ], object$beta[[c]])
    if (is.null(s)) return(stored)
    out <- interpolate_coefficients(stored, object$lambda, s)
    dimnames(out) <- list(rownames(stored), as.character(seq_along(s)))
    out
  })
  names(cf) <- classes
  if (type == "coefficients") return(cf)
  if (type == "nonzero") {
    # glmnet's grouped fits count the intercept's row among the first
    # class's (its indices are one past the columns'); kept so that code
    # written for glmnet indexes the same.
    if (isTRUE(object$grouped)) return(nonzero_steps(cf[[1L]]))
    return(lapply(cf, function(b) nonzero_steps(b[-1L, , drop = FALSE])))
  }
  if (missing(newx)) {
    stop(sprintf(paste0(
      "predict(type = \"%s\") needs 'newx', the predictors to predict for"),
      type), call. = FALSE)
  }
  # The column matching reads the names of one class's coefficients.
  one_class <- object
  one_class$beta <- object$beta[[1L]]
  big <- is_big_matrix(newx)
  if (big) {
    newx <- check_big_matrix(newx, "newx")
    cols <- newx_columns(colnames(newx), ncol(newx), one_class) %||%
      seq_len(ncol(newx))
  } else {
    newx <- match_newx(newx, one_class)
  }
  n <- nrow(newx)
  steps <- colnames(cf[[1L]])
  link <- array(0, c(n, length(classes), length(steps)),
                dimnames = list(rownames(newx), classes, steps))
  for (c in seq_along(classes)) {
    b <- as.matrix(cf[[c]])
    product <- if (big) {
      big_matrix_product(newx, NULL, cols, b[-1L, , drop = FALSE])
    } else {
      as.matrix(newx %*% b[-1L, , drop = FALSE])
    }
    link[, c, ] <- product + rep(b[1L, ], each = n)
  }
  if (object$offset) {
    if (missing(newoffset)) {
      stop(paste0(
        "the model was fitted with an offset: give 'newoffset', a matrix ",
        "with the offset of each row of 'newx' (rows) and class (columns)"),
        call. = FALSE)
    }
    off <- multinomial_offset(newoffset, n, length(classes), "newoffset")
    link <- link + as.vector(off)
  } else if (!missing(newoffset)) {
    stop(paste0(
      "'newoffset' was given but the model was fitted without an offset; ",
      "drop it"), call. = FALSE)
  }
  switch(type,
    link = link,
    response = softmax_array(link),
    class = {
      # Rows unnamed, as glmnet gives them.
      out <- apply(link, 3L, function(l) classes[max.col(l, "first")])
      if (!is.matrix(out)) out <- matrix(out, n)
      dimnames(out) <- list(NULL, steps)
      out
    })
}

# The class probabilities from linear predictors n x K x k.
softmax_array <- function(link) {
  e <- exp(sweep(link, c(1L, 3L), apply(link, c(1L, 3L), max)))
  sweep(e, c(1L, 3L), apply(e, c(1L, 3L), sum), "/")
}

#' @rdname coef.kovra_multinomial
#' @export
plot.kovra_multinomial <- function(x, ...) {
  stop(paste0(
    "plot() of a multinomial fit is not available; plot one class's ",
    "coefficients with matplot(t(as.matrix(fit$beta[[1]])))"), call. = FALSE)
}

#' @rdname coef.kovra_multinomial
#' @export
summary.kovra_multinomial <- function(object, ...) {
  stop(paste0(
    "summary() of a multinomial fit is not available; print() shows the ",
    "path and coef() the coefficients of each class"), call. = FALSE)
}

# The error of each observation (row) at each penalty (column), from the
# linear predictors n x K x k and the proportions y (n x K), as glmnet's
# cv.multnet measures them.
multinomial_errors <- function(link, y, measure) {
  prob <- softmax_array(link)
  big_y <- array(y, dim(prob))
  per_row <- function(v) apply(v, c(1L, 3L), sum)
  switch(measure,
    mse = per_row((big_y - prob)^2),
    mae = per_row(abs(big_y - prob)),
    deviance = {
      p <- pmin(pmax(prob, 1e-5), 1 - 1e-5)
      ly <- ifelse(big_y > 0, big_y * log(big_y), 0)
      per_row(2 * (ly - big_y * log(p)))
    },
    class = {
      k <- dim(link)[3L]
      out <- matrix(0, nrow(y), k)
      for (l in seq_len(k)) {
        chosen <- max.col(prob[, , l, drop = FALSE][, , 1L], "first")
        out[, l] <- 1 - y[cbind(seq_len(nrow(y)), chosen)]
      }
      out
    })
}

# cv_kovra() for a multinomial fit: the folds' paths at the full path's
# penalties, their held-out linear predictors, and the measure per fold.
multinomial_cv <- function(fit, x, y, weights, offset, lambda, type.measure,
                           nfolds, foldid, keep, progress, cv_call) {
  n <- nrow(x)
  response <- multinomial_response(y, n, check_weights(weights, n))
  prop <- response$y
  w <- response$weights %||% rep(1, n)
  K <- ncol(prop)
  offset <- multinomial_offset(offset, n, K)
  measure <- resolve_measure(type.measure, "multinomial")
  foldid <- make_folds(n, nfolds, foldid)
  nfolds <- max(foldid)
  model_settings <- settings_of(fit)
  fold_lambda <- if (!is.null(lambda)) fit$lambda
  steps <- length(fit$lambda)
  link <- array(NA_real_, c(n, K, steps))
  uncertified <- 0L
  for (k in seq_len(nfolds)) {
    out <- foldid == k
    if (any(colSums(prop[!out, , drop = FALSE] * w[!out]) <= 0)) {
      stop(sprintf(paste0(
        "the training rows of fold %d lack a class of 'y'; choose folds ",
        "that keep every class in every training set with 'foldid'"), k),
        call. = FALSE)
    }
    path <- withCallingHandlers(
      run_engine(x, prop, response$weights, offset, model_settings,
                 fold_lambda, fold = list(NULL, NULL, which(out))),
      kovra_not_certified = function(cnd) {
        uncertified <<- uncertified + 1L
        invokeRestart("muffleWarning")
      })
    shaped <- multinomial_fields(path, colnames(x) %||% seq_len(ncol(x)),
                                 fit$classnames, step_names(length(path$lambda)))
    link <- fill_fold_links(link, x, out, shaped, path$lambda, fit$lambda,
                            offset)
  }
  cvraw <- multinomial_errors(link, prop, measure)
  finish_k_response_cv(cvraw, link, w, foldid, measure, fit, "multinomial",
                       fit$classnames, rownames(x), keep, cv_call, uncertified,
                       model_settings)
}

# The out-of-fold linear predictors of a fit with K coefficients per
# column (classes or responses): the fold's coefficients interpolated to
# the full path's penalties, into link[out, , ] (rows x K x penalties).
fill_fold_links <- function(link, x, out, shaped, path_lambda, lambda,
                            offset) {
  for (c in seq_len(dim(link)[2L])) {
    cf <- as.matrix(interpolate_coefficients(
      stack_coefficients(shaped$a0[c, ], shaped$beta[[c]]), path_lambda,
      lambda))
    l <- as.matrix(x[out, , drop = FALSE] %*% cf[-1L, , drop = FALSE]) +
      rep(cf[1L, ], each = sum(out))
    if (!is.null(offset)) l <- l + offset[out, c]
    link[out, c, ] <- l
  }
  link
}

# The end of a cross-validation with K coefficients per column, once every
# fold has predicted: the warning for folds left uncertified, the measure
# per penalty (per fold, as cv.glmnet, unless folds are too small), the
# choice of lambda and the "cv_kovra" object. `cvraw` holds each row's
# error per penalty; `names` the classes or responses.
finish_k_response_cv <- function(cvraw, link, w, foldid, measure, fit,
                                 family, names, row_names, keep, cv_call,
                                 uncertified, model_settings) {
  n <- length(foldid)
  nfolds <- max(foldid)
  steps <- length(fit$lambda)
  if (uncertified > 0L) {
    warning(warningCondition(sprintf(paste0(
      "in %d of %d folds some penalties stopped at maxit = %d above the ",
      "relative duality gap %s; raise 'maxit' or 'thresh'"),
      uncertified, nfolds, as.integer(model_settings$maxit),
      format(model_settings$thresh)), class = "kovra_not_certified"))
  }
  if (n / nfolds < 3) {
    warning(paste0(
      "fewer than 3 observations per fold: the standard errors are ",
      "computed from single observations rather than folds ",
      "(glmnet's grouped = FALSE)"), call. = FALSE)
    out <- cv_stats(cvraw, w, n - colSums(is.na(cvraw)), measure)
  } else {
    per_fold <- t(vapply(seq_len(nfolds), function(k) {
      weighted_column_means(cvraw[foldid == k, , drop = FALSE],
                            w[foldid == k])
    }, double(ncol(cvraw))))
    if (ncol(cvraw) == 1L) per_fold <- t(per_fold)
    out <- cv_stats(per_fold, as.vector(tapply(w, foldid, sum)),
                    rep(nfolds, ncol(cvraw)), measure)
  }
  out$lambda <- fit$lambda[out$keep]
  out$nzero <- stats::setNames(fit$df, colnames(fit$a0))[out$keep]
  result <- c(out[c("lambda", "cvm", "cvsd", "cvup", "cvlo", "nzero")],
              list(call = cv_call,
                   name = stats::setNames(measure_name(measure, family),
                                          measure),
                   kovra.fit = fit))
  if (keep) {
    dimnames(link) <- list(row_names, names, step_names(steps))
    result <- c(result, list(fit.preval = link, foldid = foldid))
  }
  result <- c(result, choose_lambda(out$lambda, out$cvm, out$cvsd, measure),
              list(nfolds = nfolds))
  structure(result, class = "cv_kovra")
}
