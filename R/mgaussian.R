# The mgaussian family in the R layer (glmnet's "mrelnet"): a matrix
# response with one column per response, least squares summed over them
# and each variable's coefficients penalised together by their norm. The
# engine takes the response as an n x K matrix and returns K coefficients
# per column (engine.R); glmnet's standardize.response is a scaling of the
# responses done here, before the engine and undone after it.

# A numeric matrix (or data frame) of two or more responses, one row per
# row of 'x'.
mgaussian_response <- function(y, n) {
  if (is.data.frame(y)) y <- as.matrix(y)
  if (!is.matrix(y) || !(is.double(y) || is.integer(y)) ||
      ncol(y) < 2L) {
    given <- if (is.matrix(y)) {
      sprintf("%s of %d column%s", describe_type(y), ncol(y),
              plural(seq_len(ncol(y))))
    } else {
      describe_value(y)
    }
    stop(sprintf(paste0(
      "'y' must be a numeric matrix with one column per response (at ",
      "least two) for family = \"mgaussian\", not %s; for one response use ",
      "family = \"gaussian\""), given), call. = FALSE)
  }
  if (nrow(y) != n) {
    stop(sprintf(paste0(
      "'y' has %d rows but 'x' has %d; give one row of responses per row ",
      "of 'x'"), nrow(y), n), call. = FALSE)
  }
  bad <- which(!is.finite(y), arr.ind = TRUE)
  if (nrow(bad) > 0L) {
    stop(sprintf(paste0(
      "'y' has %d missing or infinite value%s (the first at row %d, column ",
      "%d); remove or impute them before fitting"), nrow(bad),
      if (nrow(bad) == 1L) "" else "s", bad[1L, 1L], bad[1L, 2L]),
      call. = FALSE)
  }
  if (max(abs(y)) > 1e150) {
    stop(paste0(
      "'y' has values above 1e150, too large to centre and scale in ",
      "double precision; rescale it first"), call. = FALSE)
  }
  names <- colnames(y)
  if (is.null(names)) names <- paste0("y", seq_len(ncol(y)))
  list(y = matrix(as.double(y), n, dimnames = NULL), classnames = names)
}

# The offset of an mgaussian fit: an n x K matrix, as glmnet's.
mgaussian_offset <- function(offset, n, k, arg = "offset") {
  if (is.null(offset)) return(NULL)
  if (!is.numeric(offset) || !is.matrix(offset) || nrow(offset) != n ||
      ncol(offset) != k) {
    stop(sprintf(paste0(
      "'%s' must be a numeric matrix of %d rows and %d columns (one per ",
      "response) for family = \"mgaussian\", not %s"), arg, n, k,
      describe_value(offset)), call. = FALSE)
  }
  check_finite(offset, arg)
  matrix(as.double(offset), n, k)
}

# glmnet's standardize.response: each response (less its offset) divided by
# its weighted standard deviation about its weighted mean (about 0 without
# an intercept); penalties are then on that scale. Returns the scales (1s
# when not asked for).
response_scales <- function(y, weights, offset, intercept, standardize) {
  if (!standardize) return(rep(1, ncol(y)))
  w <- if (is.null(weights)) rep(1, nrow(y)) else weights
  w <- w / sum(w)
  r <- if (is.null(offset)) y else y - offset
  centre <- if (intercept) colSums(r * w) else rep(0, ncol(r))
  s <- sqrt(colSums(w * sweep(r, 2L, centre)^2))
  flat <- which(!(s > 0))
  if (length(flat) > 0L) {
    stop(sprintf(paste0(
      "response column %d of 'y' is constant on the rows that carry ",
      "weight, so standardize.response = TRUE cannot scale it; drop it or ",
      "fit with standardize.response = FALSE"), flat[1L]), call. = FALSE)
  }
  s
}

# The engine's path on responses divided by `scales`, with its
# coefficients and intercepts brought back to the responses' own scale.
run_mgaussian <- function(x, y, weights, offset, model_settings, lambda,
                          scales, progress = FALSE, fold = NULL) {
  scaled_offset <- if (!is.null(offset)) sweep(offset, 2L, scales, "/")
  path <- run_engine(x, sweep(y, 2L, scales, "/"), weights, scaled_offset,
                     model_settings, lambda, progress = progress, fold = fold)
  K <- length(scales)
  p <- nrow(path$beta) / K
  path$beta <- Matrix::Diagonal(x = rep(scales, each = p)) %*% path$beta
  path$a0 <- as.double(matrix(path$a0, K) * scales)
  path
}

# glmnet's "mrelnet" fields from the engine's path: one p x k coefficient
# matrix per response, the intercepts K x k (not centred: each response
# has its own), the non-zero coefficients per response.
mgaussian_fields <- function(path, names, responses, steps) {
  shaped <- multinomial_fields(path, names, responses, steps)
  k <- length(path$lambda)
  shaped$a0 <- matrix(as.double(path$a0), length(responses), k,
                      dimnames = list(responses, steps))
  shaped
}

# glmnet's null deviance of an mgaussian fit: the weighted sums of squares
# of each response (less its offset) about its weighted mean, summed (about
# the mean even without an intercept, as glmnet reports it).
mgaussian_nulldev <- function(y, weights, offset) {
  w <- if (is.null(weights)) rep(1, nrow(y)) else weights
  r <- if (is.null(offset)) y else y - offset
  sum(w * sweep(r, 2L, colSums(r * w) / sum(w))^2)
}

#' Coefficients and predictions of an mgaussian path
#'
#' As glmnet's methods for its `"mrelnet"` fits, in glmnet's shapes: for
#' each response its intercept and coefficients, and for new data the
#' fitted responses. Between two penalties of the path the coefficients
#' are interpolated linearly in \eqn{\lambda}{lambda}, as in glmnet.
#' Columns of `newx` are matched as [predict.kovra()] matches them.
#' `plot()` and `summary()` are not available for mgaussian fits and say
#' so.
#'
#' @param object,x A path from [kovra()] with `family = "mgaussian"`.
#' @param newx Predictors to predict for, with the columns of the `x` of
#'   the fit.
#' @param s Penalties at which to report, by default those of the path.
#' @param type `"link"` or `"response"` (the same) for the fitted
#'   responses, `"coefficients"` for what `coef()` gives, `"nonzero"` for
#'   the indices of the variables with non-zero coefficients.
#' @param exact Only `FALSE`, or `TRUE` with penalties `s` of the path:
#'   fits at other penalties are not available for mgaussian paths.
#' @param newoffset For a fit with an offset, a matrix of the offsets of
#'   each row of `newx` (rows) and response (columns).
#' @param ... Not used; any argument here is an error.
#' @return `coef()` and `"coefficients"`: a list with one sparse matrix per
#'   response (`"(Intercept)"` first, one column per penalty). `"link"` and
#'   `"response"`: an array of rows of `newx` x responses x penalties.
#'   `"nonzero"`: the indices of the non-zero variables per penalty
#'   (counting the intercept's row first, as glmnet does).
#' @examples
#' x <- as.matrix(mtcars[, c("cyl", "disp", "hp", "wt")])
#' y <- as.matrix(mtcars[, c("mpg", "qsec")])
#' fit <- kovra(x, y, family = "mgaussian", nlambda = 20)
#' coef(fit, s = 0.5)
#' predict(fit, x[1:3, ], s = c(1, 0.1))
#' @export
coef.kovra_mgaussian <- function(object, s = NULL, exact = FALSE, ...) {
  predict.kovra_mgaussian(object, s = s, type = "coefficients",
                          exact = exact, ...)
}

#' @rdname coef.kovra_mgaussian
#' @export
predict.kovra_mgaussian <- function(object, newx, s = NULL,
                                    type = c("link", "response",
                                             "coefficients", "nonzero"),
                                    exact = FALSE, newoffset, ...) {
  check_dots("predict()", names(formals(predict.kovra_mgaussian)), ...,
             advice = c(lambda = "use 's'"))
  type <- check_choice(type, c("link", "response", "coefficients",
                               "nonzero"), "type")
  if (type == "response") type <- "link"
  check_flag(exact, "exact")
  if (exact && !is.null(s) && !all(check_lambda_values(s, "s") %in%
                                   object$lambda)) {
    stop(paste0(
      "exact = TRUE is not available for mgaussian fits; fit again with ",
      "the penalties wanted in 'lambda'"), call. = FALSE)
  }
  if (object$offset && type == "link" && !missing(newoffset) &&
      !missing(newx)) {
    newoffset <- mgaussian_offset(newoffset, nrow(newx),
                                  length(object$responsenames), "newoffset")
  }
  # The shapes and the arithmetic are those of a grouped multinomial fit's
  # linear predictors.
  as_multi <- object
  as_multi$classnames <- object$responsenames
  as_multi$grouped <- TRUE
  predict.kovra_multinomial(as_multi, newx, s = s, type = type,
                            exact = exact, newoffset = newoffset)
}

#' @rdname coef.kovra_mgaussian
#' @export
plot.kovra_mgaussian <- function(x, ...) {
  stop(paste0(
    "plot() of an mgaussian fit is not available; plot one response's ",
    "coefficients with matplot(t(as.matrix(fit$beta[[1]])))"), call. = FALSE)
}

#' @rdname coef.kovra_mgaussian
#' @export
summary.kovra_mgaussian <- function(object, ...) {
  stop(paste0(
    "summary() of an mgaussian fit is not available; print() shows the ",
    "path and coef() the coefficients of each response"), call. = FALSE)
}

# The error of each observation (row) at each penalty (column), from the
# fitted responses n x K x k and the responses y (n x K), summed over the
# responses as glmnet's cv.mrelnet sums them.
mgaussian_errors <- function(link, y, measure) {
  big_y <- array(y, dim(link))
  switch(measure,
    mse = , deviance = apply((big_y - link)^2, c(1L, 3L), sum),
    mae = apply(abs(big_y - link), c(1L, 3L), sum))
}

# cv_kovra() for an mgaussian fit: the folds' paths at the full path's
# penalties, their held-out fitted responses, and the measure per fold.
mgaussian_cv <- function(fit, x, y, weights, offset, lambda, type.measure,
                         nfolds, foldid, keep, progress, cv_call) {
  n <- nrow(x)
  weights <- check_weights(weights, n)
  y <- mgaussian_response(y, n)$y
  w <- weights %||% rep(1, n)
  K <- ncol(y)
  offset <- mgaussian_offset(offset, n, K)
  measure <- resolve_measure(type.measure, "mgaussian")
  foldid <- make_folds(n, nfolds, foldid)
  nfolds <- max(foldid)
  model_settings <- settings_of(fit)
  fold_lambda <- if (!is.null(lambda)) fit$lambda
  steps <- length(fit$lambda)
  link <- array(NA_real_, c(n, K, steps))
  uncertified <- 0L
  for (k in seq_len(nfolds)) {
    out <- foldid == k
    train_w <- w
    train_w[out] <- 0
    scales <- response_scales(y, train_w, offset, model_settings$intercept,
                              isTRUE(fit$standardize.response))
    path <- withCallingHandlers(
      run_mgaussian(x, y, weights, offset, model_settings, fold_lambda,
                    scales, fold = list(NULL, NULL, which(out))),
      kovra_not_certified = function(cnd) {
        uncertified <<- uncertified + 1L
        invokeRestart("muffleWarning")
      })
    shaped <- mgaussian_fields(path, colnames(x) %||% seq_len(ncol(x)),
                               fit$responsenames,
                               step_names(length(path$lambda)))
    link <- fill_fold_links(link, x, out, shaped, path$lambda, fit$lambda,
                            offset)
  }
  cvraw <- mgaussian_errors(link, y, measure)
  finish_k_response_cv(cvraw, link, w, foldid, measure, fit, "mgaussian",
                       fit$responsenames, rownames(x), keep, cv_call, uncertified,
                       model_settings)
}
