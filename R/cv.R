#' Cross-validation of a regularisation path
#'
#' As `glmnet::cv.glmnet()`: fits the path on all the data with [kovra()],
#' then for each fold fits it on the other folds and measures the error of
#' the predictions for the left-out fold at the penalties of the full path,
#' and chooses `lambda.min`, the penalty with the best mean error, and
#' `lambda.1se`, the largest penalty whose mean error is within one standard
#' error of that best (a sparser model that predicts about as well).
#'
#' Everything is computed as cv.glmnet computes it. The folds' paths use
#' the given `lambda`, or else generate their own sequences from their own
#' data, and are evaluated at the penalties of the full path by the linear
#' interpolation of [predict.kovra()]. Each fold's error is the weighted
#' mean over its observations; `cvm` is the mean of the folds' errors
#' weighted by their total weights, and `cvsd` the square root of the
#' weighted variance of the folds' errors divided by `nfolds - 1`. With
#' fewer than 3 observations per fold, the errors of single observations
#' take the place of the folds' (glmnet's `grouped = FALSE`), with a
#' warning. `"auc"` is computed per fold and needs at least 10
#' observations per fold; with fewer, the deviance is used instead, with a
#' warning. Ties between penalties go to the largest.
#'
#' The measures (`type.measure`): for `"gaussian"`, `"mse"` (the default),
#' `"deviance"` (the same) and `"mae"`; for `"binomial"`, `"deviance"` (the
#' default, with probabilities kept within \[1e-5, 1 - 1e-5\]), `"class"`
#' (misclassification rate), `"auc"` (area under the ROC curve, larger is
#' better), `"mse"` and `"mae"` (of the probabilities, counted over both
#' classes as glmnet does, so twice the per-class values); for `"poisson"`,
#' `"deviance"` (the default, the Poisson deviance), `"mse"` and `"mae"` (of
#' the fitted means, the offset included); for `"cox"`, `"deviance"` (the
#' default) and `"C"` (Harrell's concordance, larger is better), as
#' glmnet's: a fold's deviance is the partial likelihood deviance of its
#' fit on all rows less that on its training rows, per unit of the fold's
#' event weight, and the folds are weighted by their event weights; a
#' fold's C-index is `survival::concordance()` of its out-of-fold risk
#' scores (the offset included, where glmnet leaves it out), the folds
#' weighted by their weights. The Cox measures are always per fold. For
#' `"multinomial"`, `"deviance"` (the default), `"class"`, `"mse"` and
#' `"mae"` (of the class probabilities, summed over the classes), as
#' glmnet's. For `"mgaussian"`, `"mse"` (the default), `"deviance"` (the
#' same) and `"mae"`, summed over the responses, as glmnet's; with
#' `standardize.response = TRUE` each fold scales the responses by its own
#' training rows, and the errors are on the responses' own scale.
#'
#' Each fold is fitted on `x` as it is, with its own rows at weight 0, so
#' no fold copies `x`; on a `"big.matrix"` the predictions for the held-out
#' rows are read in place too. Least squares on a dense `x` (a matrix or a
#' `"big.matrix"`) with at least twice as many training rows as columns
#' (where the paths run on the Gram matrix) also shares that matrix: a
#' fold's Gram is the whole data's, formed once, minus its own rows' part,
#' so the folds cost little more than their coordinate sweeps.
#'
#' The folds are drawn at random unless `foldid` is given: call
#' [set.seed()] first for results that can be reproduced. Penalties that
#' miss their accuracy certificate in any fold give one warning of class
#' `"kovra_not_certified"` for the whole run.
#'
#' @inheritParams kovra
#' @param lambda Optional penalties for the full path and every fold, as in
#'   [kovra()]; at least two.
#' @param type.measure The error measure (see Details); `"default"` is
#'   `"mse"` for the gaussian and mgaussian families and `"deviance"` for
#'   the binomial, poisson, cox and multinomial families.
#' @param nfolds Number of folds, at least 3 and at most the number of
#'   rows. Ignored when `foldid` is given.
#' @param foldid Optional fold of each row: whole numbers, one per row of
#'   `x`, taking at least three distinct values. When `x` is a database
#'   table, the name of its column of folds; the whole cross-validation
#'   then takes one scan of the table (see [kovra_database]).
#' @param keep Whether to keep the out-of-fold linear predictors
#'   (`fit.preval`) and the folds (`foldid`) in the result. Without them
#'   (the default) each fold's error is taken as soon as the fold is
#'   fitted, so no `nrow(x)` by `nlambda` matrix of predictions is held,
#'   which matters for a `"big.matrix"` larger than memory; the figures
#'   are the same either way. (Relaxed fits and the `"multinomial"` and
#'   `"mgaussian"` families still hold their predictions.)
#' @param relax `TRUE` to cross-validate relaxed fits (see [kovra()]), as
#'   `cv.glmnet(relax = TRUE)`: the full path and every fold's path are
#'   relaxed, the folds predict the blend at each `gamma`, and the pair of
#'   `lambda` and `gamma` with the best error is chosen.
#' @param gamma With `relax = TRUE`, the weights of the penalised fit in the
#'   blends to compare, numbers between 0 and 1 (1 is the penalised path, 0
#'   the relaxed fits). An error without `relax = TRUE`.
#' @param ... Further arguments for [kovra()] (`family`, `alpha`,
#'   `nlambda`, `lambda.min.ratio`, `standardize`, `intercept`, `thresh`,
#'   `exclude`, `penalty.factor`, ...), used for the full path and every
#'   fold. An argument neither function knows is an error. `progress` (or
#'   glmnet's `trace.it = 1`) also shows a bar over the folds.
#' @return An object of class `"cv_kovra"`, a list with glmnet's fields:
#'   \item{lambda}{the penalties of the full path;}
#'   \item{cvm, cvsd}{the mean cross-validated error and its standard
#'     error, per penalty;}
#'   \item{cvup, cvlo}{`cvm + cvsd` and `cvm - cvsd`;}
#'   \item{nzero}{the number of non-zero coefficients of the full path;}
#'   \item{call}{the call;}
#'   \item{name}{the name of the measure, named by its `type.measure`;}
#'   \item{kovra.fit}{the full path, a `"kovra"` object. It is stored once,
#'     under this name, but `cvfit$glmnet.fit` and `cvfit[["glmnet.fit"]]`
#'     read it too, so code written for glmnet runs unchanged;}
#'   \item{fit.preval, foldid}{with `keep = TRUE`, the out-of-fold linear
#'     predictors (one column per penalty; for a multinomial fit an array
#'     of rows x classes x penalties) and the folds;}
#'   \item{lambda.min, lambda.1se}{the chosen penalties;}
#'   \item{index}{their positions in `lambda`, a 2 x 1 matrix with rows
#'     `min` and `1se`;}
#'   and `nfolds`, the number of folds (and, for a database table,
#'   `database`, as in [kovra()]).
#'
#'   With `relax = TRUE` the class is `c("cv_relaxed_kovra", "cv_kovra")`:
#'   the fields above are those of the penalised path (`gamma = 1`),
#'   `kovra.fit` is the relaxed full path, `fit.preval` (with `keep`) is a
#'   list of out-of-fold predictions, one per `gamma` (named `g:0`, ...,
#'   with `g:1` always there), and `relaxed`, as in glmnet, holds
#'   `statlist` (for each `gamma` asked, a list of `lambda`, `cvm`, `cvsd`,
#'   `cvup`, `cvlo` and `nzero`), `gamma`, the chosen `lambda.min`,
#'   `lambda.1se`, `gamma.min`, `gamma.1se`, their `nzero.min` and
#'   `nzero.1se`, and `index`, a 2 x 2 matrix of their positions (rows
#'   `min` and `1se`, columns `Lambda` and `Gamma`). The best mean error
#'   over every pair is chosen, ties going to the largest `lambda` and then
#'   the largest `gamma`; `1se` is the pair of largest `lambda` (then
#'   `gamma`) within one standard error of it. See
#'   [print.cv_relaxed_kovra()] for its methods.
#' @seealso [kovra_database] for cross-validation on a table of a
#'   database; [plot.cv_kovra()]; [coef.cv_kovra()] and [predict.cv_kovra()]
#'   for the chosen model.
#' @export
#' @examples
#' x <- as.matrix(mtcars[, -1])
#' set.seed(42)
#' cv <- cv_kovra(x, mtcars$mpg, nfolds = 5)
#' cv
#' coef(cv)                        # at lambda.1se
#' predict(cv, newx = x[1:3, ], s = "lambda.min")
#'
#' # Logistic regression, choosing the penalty by misclassification
#' set.seed(1)
#' cvb <- cv_kovra(x[, c("hp", "wt", "qsec")], mtcars$am,
#'                 family = "binomial", type.measure = "class", nfolds = 4)
#' cvb$lambda.min
#'
#' # Relaxed fits: lambda and gamma chosen together
#' set.seed(2)
#' cvr <- cv_kovra(x, mtcars$mpg, nfolds = 5, relax = TRUE, nlambda = 20)
#' cvr$relaxed$gamma.min
cv_kovra <- function(x, y, weights = NULL, offset = NULL, lambda = NULL,
                     type.measure = c("default", "mse", "deviance", "class",
                                      "auc", "mae", "C"),
                     nfolds = 10, foldid = NULL, keep = FALSE,
                     relax = FALSE, gamma = c(0, 0.25, 0.5, 0.75, 1), ...) {
  own <- names(formals(cv_kovra))
  passed_on <- setdiff(names(formals(kovra)),
                       c("x", "y", "weights", "offset", "lambda", "..."))
  check_dots("cv_kovra()", own, ..., allowed = passed_on)
  cv_call <- match.call()
  fit_call <- cv_call
  fit_call[[1L]] <- as.name("kovra")
  fit_call <- fit_call[!names(fit_call) %in% c("type.measure", "nfolds",
                                                "foldid", "keep", "gamma")]
  if (!is.null(lambda)) {
    lambda <- check_lambda_values(lambda)
    if (length(unique(lambda)) < 2L) {
      stop(paste0(
        "'lambda' needs at least two distinct values for cross-validation; ",
        "give a sequence, or none to have one generated"), call. = FALSE)
    }
  }
  check_flag(keep, "keep")
  gammas <- cv_gammas(relax, gamma, !missing(gamma), is_database_table(x))
  dots <- list(...)
  if (is_database_table(x)) {
    return(database_cv(x, y, weights, offset, lambda, type.measure, nfolds,
                       foldid, keep, cv_call, fit_call, dots))
  }
  progress <- resolve_progress(dots$progress %||% interactive(),
                               dots$trace.it, !is.null(dots$progress))
  fit <- kovra(x, y, weights = weights, offset = offset, lambda = lambda,
               relax = relax, ...)
  fit$call <- fit_call
  # kovra() has checked a big.matrix in its one pass over the data.
  if (!is_big_matrix(x)) x <- as_design(x, quiet = TRUE)
  if (fit$family == "mgaussian") {
    return(mgaussian_cv(fit, x, y, weights, offset, lambda, type.measure,
                        nfolds, foldid, keep, progress, cv_call))
  }
  if (fit$family == "multinomial") {
    return(multinomial_cv(fit, x, y, weights, offset, lambda, type.measure,
                          nfolds, foldid, keep, progress, cv_call))
  }
  n <- nrow(x)
  weights <- check_weights(weights, n)
  offset <- check_offset(offset, n)
  y <- prepare_response(y, n, fit$family, weights)$y
  measure <- resolve_measure(type.measure, fit$family)
  foldid <- make_folds(n, nfolds, foldid)
  nfolds <- max(foldid)
  if (measure == "auc" && n / nfolds < 10) {
    warning(sprintf(paste0(
      "type.measure = \"auc\" needs at least 10 observations per fold but ",
      "there are %s; the deviance is used instead (use fewer folds for the ",
      "AUC)"), format(signif(n / nfolds, 3L))), call. = FALSE)
    measure <- "deviance"
  }
  model_settings <- settings_of(fit)
  fold_lambda <- if (!is.null(lambda)) fit$lambda
  # A measure of a set of rows that compares the fold's fit on all rows
  # with its fit on the training rows (the Cox deviance) needs each fold's
  # linear predictors on every row.
  set_measure <- kovra_family(fit$family)$set_measure
  every_row <- if (!is.null(set_measure) && measure == "deviance") {
    function(link, train) {
      w <- if (is.null(weights)) rep(1, n) else weights
      set_measure(link, y, w, measure) -
        set_measure(link[train, , drop = FALSE], response_rows(y, train),
                    w[train], measure)
    }
  }
  w <- if (is.null(weights)) rep(1, n) else weights
  # Without `keep`, a measure taken fold by fold is taken as each fold is
  # fitted, so no n x nlambda matrix of predictions is ever held.
  by_fold <- if (!keep && !relax) fold_measure(y, w, foldid, measure,
                                               fit$family)
  predmat <- fold_predictions(x, y, weights, offset, foldid, model_settings,
                              fold_lambda, fit$lambda, progress, gammas,
                              every_row, by_fold)
  if (relax) {
    # cv_kovra()'s own fields are those of gamma = 1, the penalised path.
    predmats <- predmat
    predmat <- predmats[[length(predmats)]]
  }
  out <- cv_measure(predmat, y, w, foldid, measure, fit$family)
  out$lambda <- fit$lambda[out$keep]
  out$nzero <- stats::setNames(fit$df, names(fit$a0))[out$keep]
  result <- c(out[c("lambda", "cvm", "cvsd", "cvup", "cvlo", "nzero")],
              list(call = cv_call,
                   name = stats::setNames(measure_name(measure, fit$family),
                                          measure),
                   kovra.fit = fit))
  if (keep) {
    dimnames(predmat) <- list(rownames(x), step_names(ncol(predmat)))
    if (fit$family == "binomial") attr(predmat, "classnames") <- fit$classnames
    result <- c(result, list(fit.preval = predmat, foldid = foldid))
  }
  result <- c(result, choose_lambda(out$lambda, out$cvm, out$cvsd, measure),
              list(nfolds = nfolds))
  if (relax) {
    result <- relaxed_cv(result, predmats, gammas, gamma, y, w, foldid,
                         measure, fit, rownames(x))
  }
  structure(result, class = c(if (relax) "cv_relaxed_kovra", "cv_kovra"))
}

# The measure for a family: "default" is the family's first, and measures
# the family does not have are refused.
resolve_measure <- function(type.measure, family) {
  all <- c("default", "mse", "deviance", "class", "auc", "mae", "C")
  if (identical(type.measure, all)) type.measure <- "default"
  type.measure <- check_choice(type.measure, all, "type.measure")
  available <- kovra_family(family)$measures
  if (type.measure == "default") return(available[1L])
  if (!type.measure %in% available) {
    stop(sprintf(paste0(
      "type.measure = \"%s\" is not available for the %s family; use one ",
      "of %s"), type.measure, family,
      paste(sprintf("\"%s\"", available), collapse = ", ")), call. = FALSE)
  }
  type.measure
}

measure_name <- function(measure, family) {
  switch(measure,
         deviance = kovra_family(family)$deviance_name,
         mse = "Mean-Squared Error",
         mae = "Mean Absolute Error",
         class = "Misclassification Error",
         auc = "AUC",
         C = "C-index")
}

# The measures that a better fit raises (the others it lowers).
larger_is_better <- function(measure) measure %in% c("auc", "C")

# The fold of each row: checked and numbered 1..K if given, otherwise drawn
# as cv.glmnet draws them.
make_folds <- function(n, nfolds, foldid) {
  if (is.null(foldid)) {
    check_count(nfolds, "nfolds", min = 3L)
    if (nfolds > n) {
      stop(sprintf(paste0(
        "'nfolds' is %d but 'x' has only %d rows; use at most one fold per ",
        "row"), as.integer(nfolds), n), call. = FALSE)
    }
    return(sample(rep(seq_len(nfolds), length.out = n)))
  }
  if (is.numeric(foldid) && is.null(dim(foldid)) && anyNA(foldid)) {
    missing <- which(is.na(foldid))
    stop(sprintf(paste0(
      "'foldid' has %d missing value%s (the first at row %d); give every ",
      "row a fold"), length(missing), plural(missing), missing[1L]),
      call. = FALSE)
  }
  if (!is.numeric(foldid) || !is.null(dim(foldid)) ||
      any(!is.finite(foldid)) || any(foldid != round(foldid))) {
    stop(sprintf("'foldid' must be a vector of whole numbers, not %s",
                 describe_value(foldid)), call. = FALSE)
  }
  if (length(foldid) != n) {
    stop(sprintf(paste0(
      "'foldid' has %d values but 'x' has %d rows; give one fold per row"),
      length(foldid), n), call. = FALSE)
  }
  folds <- sort(unique(foldid))
  if (length(folds) < 3L) {
    stop(sprintf(paste0(
      "'foldid' names %d fold%s; cross-validation needs at least 3"),
      length(folds), plural(folds)), call. = FALSE)
  }
  match(foldid, folds)
}

# Out-of-fold linear predictors at the penalties `lambda` of the full path,
# one column per penalty.
fold_predictions <- function(x, y, weights, offset, foldid, model_settings,
                             fold_lambda, lambda, progress, gamma = NULL,
                             every_row = NULL, by_fold = NULL) {
  n <- nrow(x)
  nfolds <- max(foldid)
  columns <- length(lambda) * max(1L, length(gamma))
  # With `gamma`, the relaxed blends' predictions side by side, one block of
  # columns per gamma. by_fold(k, link): the measure of fold k from its
  # out-of-fold predictions; when given, only those rows are kept, as
  # attribute "fold_rows" of a matrix without rows (see cv_measure()).
  predmat <- matrix(NA_real_, if (is.null(by_fold)) n else 0L, columns)
  fold_rows <- if (!is.null(by_fold)) matrix(NA_real_, nfolds, columns)
  # every_row(link, train): a fold's measure from its linear predictors on
  # every row, kept as attribute "cvraw" (one row per fold).
  cvraw <- if (!is.null(every_row)) matrix(NA_real_, nfolds, columns)
  bar <- NULL
  if (isTRUE(progress)) {
    bar <- utils::txtProgressBar(max = nfolds, style = 3L)
    on.exit(close(bar), add = TRUE)
  }
  uncertified <- 0L
  full <- NULL
  for (k in seq_len(nfolds)) {
    out <- foldid == k
    train <- !out
    w <- if (!is.null(weights)) weights[train]
    off <- if (!is.null(offset)) offset[train]
    check_fold(k, response_rows(y, train), w, off, model_settings,
               is.null(fold_lambda))
    # The fold is the whole design with its own rows at weight 0, so
    # nothing is copied; where its path runs on the Gram, that Gram is the
    # whole data's minus its rows' part.
    shares <- shares_gram(x, sum(train), model_settings)
    if (shares && is.null(full)) full <- full_gram(x, weights)
    fold <- list(if (shares) full$gram, if (shares) full$centre, which(out))
    missed <- FALSE
    cf <- withCallingHandlers({
      path <- run_engine(x, y, weights, offset, model_settings, fold_lambda,
                         fold = fold)
      if (is.null(gamma)) {
        interpolate_coefficients(stack_coefficients(path$a0, path$beta),
                                 path$lambda, lambda)
      } else {
        relaxed_fold_coefficients(path, x, y, weights, offset,
                                  model_settings, fold, sum(train), lambda,
                                  gamma)
      }
    }, kovra_not_certified = function(cnd) {
      missed <<- TRUE
      invokeRestart("muffleWarning")
    })
    uncertified <- uncertified + missed
    # A dense product: the coefficients are a small matrix, and a sparse
    # one would send a dense x through Matrix's slower methods. A
    # big.matrix's held-out rows are read in place.
    cf <- as.matrix(cf)
    rows <- if (is.null(every_row)) out else rep(TRUE, n)
    link <- if (is_big_matrix(x)) {
      big_matrix_product(x, which(rows), NULL, cf[-1L, , drop = FALSE])
    } else {
      as.matrix(x[rows, , drop = FALSE] %*% cf[-1L, , drop = FALSE])
    }
    link <- link + rep(cf[1L, ], each = sum(rows))
    if (!is.null(offset)) link <- link + offset[rows]
    if (!is.null(every_row)) {
      cvraw[k, ] <- every_row(link, train)
      link <- link[out, , drop = FALSE]
    }
    if (is.null(by_fold)) {
      predmat[out, ] <- link
    } else {
      fold_rows[k, ] <- by_fold(k, link)
    }
    if (!is.null(bar)) utils::setTxtProgressBar(bar, k)
    # A big.matrix is chosen for its memory: the fold's n-long temporaries
    # go now rather than pile up until R's own collection, which under a
    # cap near R's resident size would end the process.
    if (is_big_matrix(x)) invisible(gc(verbose = FALSE))
  }
  if (uncertified > 0L) {
    warning(warningCondition(sprintf(paste0(
      "in %d of %d folds some penalties stopped at maxit = %d above the ",
      "relative duality gap %s; raise 'maxit' or 'thresh'"),
      uncertified, nfolds, as.integer(model_settings$maxit),
      format(model_settings$thresh)),
      class = "kovra_not_certified"))
  }
  if (!is.null(cvraw)) attr(predmat, "cvraw") <- cvraw
  if (!is.null(fold_rows)) attr(predmat, "fold_rows") <- fold_rows
  if (!is.null(gamma)) {
    blocks <- split(seq_len(ncol(predmat)),
                    rep(seq_along(gamma), each = length(lambda)))
    predmat <- lapply(blocks, function(b) {
      block <- predmat[, b, drop = FALSE]
      if (!is.null(cvraw)) attr(block, "cvraw") <- cvraw[, b, drop = FALSE]
      block
    })
  }
  predmat
}

# Whether a fold's path runs on the Gram and can take it from the whole
# data's: least squares on a dense design (a matrix or a big.matrix) with
# the rows and columns for which the engine chooses its Gram mode (its own
# rule, asked).
shares_gram <- function(x, rows, model_settings) {
  (is.matrix(x) || is_big_matrix(x)) &&
    model_settings$family == "gaussian" &&
    .External(`_kovra_engine_gram_pays`, as.double(rows), as.double(ncol(x)))
}

# What the full data passed but a fold's training rows may not.
check_fold <- function(k, y, weights, offset, model_settings, generated) {
  w <- if (is.null(weights)) rep(1, NROW(y)) else weights
  if (!(sum(w) > 0)) {
    stop(sprintf(paste0(
      "the training rows of fold %d (all rows outside it) have weights that ",
      "are all zero; choose other folds with 'foldid'"), k), call. = FALSE)
  }
  if (model_settings$family == "binomial" &&
      !(sum(w[y == 1]) > 0 && sum(w[y == 0]) > 0)) {
    stop(sprintf(paste0(
      "the training rows of fold %d hold only one class of 'y'; choose ",
      "folds that keep both classes in every training set with 'foldid'"),
      k), call. = FALSE)
  }
  why <- if (generated) degenerate_response(y, w, offset, model_settings)
  if (!is.null(why)) {
    stop(sprintf(paste0(
      "%s on the training rows of fold %d, so no sequence of penalties can ",
      "be built for it; give 'lambda', or other folds"), why, k),
      call. = FALSE)
  }
  check_minimum_exists(y, w, offset, model_settings,
                       sprintf(" on the training rows of fold %d", k))
}

# The error of each penalty, as cv.glmnet computes it: per observation, then
# per fold (weighted means) unless folds are too small, then over folds.
# `predmat` holds the out-of-fold predictions, or, from fold_predictions()
# with by_fold, only each fold's measure (attribute "fold_rows").
cv_measure <- function(predmat, y, weights, foldid, measure, family) {
  nfolds <- max(foldid)
  fold_w <- as.vector(tapply(weights, foldid, sum))
  set_measure <- kovra_family(family)$set_measure
  if (!is.null(set_measure) && measure == "deviance") {
    # The Cox deviance: per unit of each fold's event weight.
    fold_w <- as.vector(tapply(weights * y[, 2L], foldid, sum))
    cvraw <- attr(predmat, "cvraw") / fold_w
    return(cv_stats(cvraw, fold_w, nfolds - colSums(is.na(cvraw)), measure))
  }
  per_fold <- attr(predmat, "fold_rows")
  if (is.null(per_fold)) {
    if (!measured_by_fold(measure, length(weights), nfolds, family)) {
      warning(paste0(
        "fewer than 3 observations per fold: the standard errors are ",
        "computed from single observations rather than folds ",
        "(glmnet's grouped = FALSE)"), call. = FALSE)
      cvraw <- observation_errors(predmat, y, measure, family)
      return(cv_stats(cvraw, weights, nrow(cvraw) - colSums(is.na(cvraw)),
                      measure))
    }
    by_fold <- fold_measure(y, weights, foldid, measure, family)
    per_fold <- t(vapply(seq_len(nfolds), function(k) {
      by_fold(k, predmat[foldid == k, , drop = FALSE])
    }, double(ncol(predmat))))
    if (ncol(predmat) == 1L) per_fold <- t(per_fold)
  }
  cv_stats(per_fold, fold_w, rep(nfolds, ncol(per_fold)), measure)
}

# Whether a measure is taken fold by fold: the AUC and the measures of a
# set of rows always are; the others when folds hold at least 3 rows on
# average (glmnet's grouped = TRUE).
measured_by_fold <- function(measure, n, nfolds, family) {
  measure == "auc" || !is.null(kovra_family(family)$set_measure) ||
    n / nfolds >= 3
}

# The measure of one fold from its out-of-fold linear predictors `link`
# (its rows, one column per penalty), as a function(k, link); NULL for a
# measure that is not taken fold by fold. The AUC and the C-index are of
# the fold's rows; the other measures are the weighted means of each row's
# error, infinite errors left out.
fold_measure <- function(y, weights, foldid, measure, family) {
  if (!measured_by_fold(measure, length(weights), max(foldid), family)) {
    return(NULL)
  }
  set_measure <- kovra_family(family)$set_measure
  if (!is.null(set_measure)) {
    # The Cox deviance comes from each fold's fit on every row instead.
    if (measure == "deviance") return(function(k, link) NA_real_)
    return(function(k, link) {
      out <- foldid == k
      set_measure(link, response_rows(y, out), weights[out], measure)
    })
  }
  if (measure == "auc") {
    return(function(k, link) {
      out <- foldid == k
      apply(1 / (1 + exp(-link)), 2L, weighted_auc, event = y[out],
            w = weights[out])
    })
  }
  function(k, link) {
    out <- foldid == k
    cvraw <- observation_errors(link, y[out], measure, family)
    cvraw[is.infinite(cvraw)] <- NA
    weighted_column_means(cvraw, weights[out])
  }
}

# The error of each observation (row) at each penalty (column) of the
# linear predictors `predmat`, for every measure but the AUC.
observation_errors <- function(predmat, y, measure, family) {
  kovra_family(family)$errors(predmat, y, measure)
}

# stats::weighted.mean(na.rm = TRUE) of every column at once: the missing
# values and their weights left out, values of weight 0 ignored, NaN where
# nothing is left.
weighted_column_means <- function(values, w) {
  present <- !is.na(values)
  values[!present] <- 0
  values[w == 0, ] <- 0
  colSums(values * w) / colSums(present * w)
}

# Mean and standard error per penalty from the rows of `cvraw` (folds or
# observations) with weights `w`; penalties without a standard error are
# dropped, as in glmnet.
cv_stats <- function(cvraw, w, N, measure) {
  cvm <- weighted_column_means(cvraw, w)
  dev <- sweep(cvraw, 2L, cvm)^2
  cvsd <- sqrt(weighted_column_means(dev, w) / (N - 1))
  keep <- which(!is.na(cvsd))
  list(keep = keep, cvm = cvm[keep], cvsd = cvsd[keep],
       cvup = cvm[keep] + cvsd[keep], cvlo = cvm[keep] - cvsd[keep])
}

# Weighted area under the ROC curve: the weighted share of (event,
# non-event) pairs in which the event scores higher, ties counting half.
weighted_auc <- function(score, event, w) {
  pos <- w * (event == 1)
  neg <- w * (event != 1)
  total <- sum(pos) * sum(neg)
  if (!(total > 0)) return(NA_real_)
  o <- order(score)
  tie_group <- cumsum(c(TRUE, diff(score[o]) != 0))
  p <- rowsum(pos[o], tie_group)[, 1L]
  q <- rowsum(neg[o], tie_group)[, 1L]
  below <- cumsum(q) - q
  sum(p * (below + q / 2)) / total
}

# lambda.min and lambda.1se as cv.glmnet chooses them: the largest penalty
# with the best mean error, and the largest whose mean error is within one
# standard error of it.
choose_lambda <- function(lambda, cvm, cvsd, measure) {
  if (larger_is_better(measure)) cvm <- -cvm
  best <- min(cvm, na.rm = TRUE)
  lambda_min <- max(lambda[cvm <= best], na.rm = TRUE)
  i_min <- match(lambda_min, lambda)
  bound <- (cvm + cvsd)[i_min]
  lambda_1se <- max(lambda[cvm <= bound], na.rm = TRUE)
  i_1se <- match(lambda_1se, lambda)
  list(lambda.min = lambda_min, lambda.1se = lambda_1se,
       index = matrix(c(i_min, i_1se), 2L, 1L,
                      dimnames = list(c("min", "1se"), "Lambda")))
}

#' @rdname cv_kovra
#' @param digits Significant digits.
#' @export
print.cv_kovra <- function(x, digits = max(3L, getOption("digits") - 3L),
                           ...) {
  check_dots("print()", c("x", "digits"), ...)
  cat("\nCall: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat(sprintf("Measure: %s, %d-fold cross-validation\n\n", x$name,
              x$nfolds))
  i <- x$index[, 1L]
  table <- data.frame(Lambda = x$lambda[i], Index = i, Measure = x$cvm[i],
                      SE = x$cvsd[i], Nonzero = x$nzero[i],
                      row.names = c("min", "1se"))
  print(table, digits = digits)
  invisible(x)
}

#' Coefficients and predictions at the cross-validated penalty
#'
#' The full path of [cv_kovra()] at `lambda.1se` (the default),
#' `lambda.min` or any penalties; see [coef.kovra()] and
#' [predict.kovra()].
#'
#' @param object A result of [cv_kovra()].
#' @param s `"lambda.1se"`, `"lambda.min"`, or penalties as numbers.
#' @param newx Predictors to predict for, as in [predict.kovra()].
#' @param ... Further arguments for [coef.kovra()] or [predict.kovra()]
#'   (`type`, `exact`, `newoffset`, ...).
#' @return As [coef.kovra()] and [predict.kovra()]. As in glmnet, the
#'   column of `coef()` is named `s1` (`s1`, `s2`, ... for several
#'   penalties) and that of `predict()` after the choice (`lambda.1se` or
#'   `lambda.min`).
#' @export
#' @examples
#' x <- as.matrix(mtcars[, -1])
#' set.seed(42)
#' cv <- cv_kovra(x, mtcars$mpg, nfolds = 5)
#' coef(cv, s = "lambda.min")
#' predict(cv, newx = x[1:3, ])
coef.cv_kovra <- function(object, s = c("lambda.1se", "lambda.min"), ...) {
  check_dots("coef()", c("object", "s"), ...,
             allowed = c("exact", "x", "y", "weights", "offset"),
             advice = c(lambda = "use 's'"))
  lambda <- chosen_lambda(object, s)
  # glmnet's coef() names the column of "lambda.1se" or "lambda.min" "s1";
  # its predict() names it after the choice.
  if (is.character(s)) lambda <- unname(lambda)
  stats::coef(object$kovra.fit, s = lambda, ...)
}

#' @rdname coef.cv_kovra
#' @export
predict.cv_kovra <- function(object, newx, s = c("lambda.1se", "lambda.min"),
                             ...) {
  check_dots("predict()", c("object", "newx", "s"), ...,
             allowed = c("type", "exact", "newoffset", "x", "y", "weights",
                         "offset"),
             advice = c(lambda = "use 's'"))
  stats::predict(object$kovra.fit, newx, s = chosen_lambda(object, s), ...)
}

chosen_lambda <- function(object, s) {
  if (is.character(s)) {
    if (identical(s, c("lambda.1se", "lambda.min"))) s <- "lambda.1se"
    if (length(s) != 1L || !s %in% c("lambda.1se", "lambda.min")) {
      hint <- if (length(s) == 1L && s %in% c("lambda_1se", "lambda_min"))
        sprintf(" (did you mean \"%s\"?)", sub("_", ".", s, fixed = TRUE))
      else ""
      stop(sprintf(paste0(
        "'s' must be \"lambda.1se\", \"lambda.min\" or penalties as ",
        "numbers, not %s%s"), describe_value(s), hint), call. = FALSE)
    }
    return(stats::setNames(object[[s]], s))
  }
  if (!is.numeric(s)) {
    stop(sprintf(paste0(
      "'s' must be \"lambda.1se\", \"lambda.min\" or penalties as numbers, ",
      "not %s"), describe_value(s)), call. = FALSE)
  }
  s
}

#' Read the full path of a cross-validation under glmnet's name
#'
#' The full path is stored once, as `kovra.fit`; `$` and `[[` also read it
#' as `glmnet.fit`, glmnet's name, so that code written for `cv.glmnet()`
#' runs unchanged. Every other name is looked up as in a list.
#'
#' @param x A result of [cv_kovra()].
#' @param name,i The element to read.
#' @param exact As for `[[` on a list.
#' @param pattern A regular expression for the names offered (for completion).
#' @return The element; `glmnet.fit` gives `kovra.fit`.
#' @keywords internal
#' @export
#' @examples
#' x <- as.matrix(mtcars[, -1])
#' set.seed(42)
#' cv <- cv_kovra(x, mtcars$mpg, nfolds = 5)
#' identical(cv$glmnet.fit, cv$kovra.fit)
`$.cv_kovra` <- function(x, name) {
  .subset2(x, glmnet_alias(name), exact = FALSE)
}

#' @rdname cash-.cv_kovra
#' @export
`[[.cv_kovra` <- function(x, i, exact = TRUE) {
  .subset2(x, glmnet_alias(i), exact = exact)
}

#' @rdname cash-.cv_kovra
#' @exportS3Method utils::.DollarNames cv_kovra
.DollarNames.cv_kovra <- function(x, pattern = "") {
  grep(pattern, c(names(x), "glmnet.fit"), value = TRUE)
}

glmnet_alias <- function(name) {
  if (identical(name, "glmnet.fit")) "kovra.fit" else name
}
