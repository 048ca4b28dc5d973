#' Assess a path on new data: error measures, confusion tables, ROC curves
#'
#' glmnet's `assess.glmnet()`, `confusion.glmnet()` and `roc.glmnet()` for
#' kovra: the same arguments and the same results, for a path from
#' [kovra()], a cross-validation from [cv_kovra()] (at `lambda.1se` unless
#' `s` says otherwise) or a matrix of linear predictors with one column per
#' penalty, such as `predict(fit, newx)` or the `fit.preval` of
#' `cv_kovra(keep = TRUE)`.
#'
#' `assess.kovra()` gives every measure of the family, as [cv_kovra()]
#' computes it but over the observations of `newy` (weighted by `weights`)
#' rather than over folds: for `"gaussian"`, `mse` and `mae`; for
#' `"binomial"`, `deviance`, `class`, `auc`, `mse` and `mae`; for
#' `"poisson"`, `deviance`, `mse` and `mae`; for `"cox"`, `deviance`
#' (glmnet's partial likelihood deviance of the rows, its weights scaled to
#' sum to their number) and `C` (Harrell's concordance). Unlike glmnet,
#' which gives the deviance in place of the AUC (with a warning) when there
#' are fewer than 10 observations, the AUC is always the AUC.
#'
#' For the binomial family, `newy` is read with the classes of the fit when
#' its values are among them; otherwise (and for a matrix of predictions)
#' as `y` is read by [kovra()]: the second level of a factor, or the larger
#' of two sorted values, is the event.
#'
#' @param object A path from [kovra()], a result of [cv_kovra()], or a
#'   matrix (or vector) of linear predictors, one row per observation.
#' @param newx The predictors of the observations, for a fitted `object`
#'   (as in [predict.kovra()]); not used with a matrix of predictions.
#' @param newy The response of the observations: numbers for the gaussian
#'   family, two classes for the binomial one, counts for the poisson one,
#'   a `survival::Surv()` object for the cox one.
#' @param weights Optional observation weights, one per observation.
#' @param family For a matrix of predictions, its family: `"gaussian"` (the
#'   default of `assess.kovra()`), `"binomial"` (the only one of
#'   `confusion.kovra()`), `"poisson"` or `"cox"`. Taken from the fit
#'   otherwise.
#' @param ... For a fitted `object`, arguments of [predict.kovra()] or
#'   [predict.cv_kovra()] (`s`, `newoffset`, `exact`, ...).
#' @return `assess.kovra()`: a list with one element per measure, each the
#'   measure at each penalty (named after the penalties, except `auc`), with
#'   attribute `"measure"` its full name.
#'
#'   `confusion.kovra()`: a table of predicted against true classes (a
#'   row for each class predicted), of class `"confusion.table"` as
#'   glmnet's, whose printing adds the totals and the fraction classified
#'   correctly; for several penalties, a list of them.
#'
#'   `roc.kovra()`: a data frame with the false and true positive rates
#'   (`FPR`, `TPR`) at each threshold, from the highest prediction down; for
#'   several penalties, a list of them.
#' @seealso [cv_kovra()] for the cross-validated measures.
#' @name assess.kovra
#' @examples
#' x <- as.matrix(mtcars[, c("hp", "wt", "qsec", "disp")])
#' train <- seq(1, 32, by = 2)
#' fit <- kovra(x[train, ], mtcars$mpg[train], nlambda = 10)
#' assess.kovra(fit, newx = x[-train, ], newy = mtcars$mpg[-train], s = 0.5)
#'
#' am <- factor(mtcars$am, labels = c("automatic", "manual"))
#' logit <- kovra(x, am, family = "binomial", nlambda = 10)
#' confusion.kovra(logit, newx = x, newy = am, s = 0.05)
#' head(roc.kovra(logit, newx = x, newy = am, s = 0.05))
#' assess.kovra(predict(logit, x, s = c(0.1, 0.05)), newy = am,
#'              family = "binomial")$auc
NULL

#' @rdname assess.kovra
#' @export
assess.kovra <- function(object, newx = NULL, newy, weights = NULL,
                         family = c("gaussian", "binomial", "poisson", "cox"),
                         ...) {
  given <- assessed_predictions(object, newx, newy, family, "assess.kovra()",
                                ...)
  n <- nrow(given$link)
  w <- reworded(check_weights(weights, n), "'x' has", given$rows) %||%
    rep(1, n)
  # (The gaussian deviance is the mse under another name.)
  measures <- setdiff(kovra_family(given$family)$measures,
                      if (given$family %in% c("gaussian", "mgaussian"))
                        "deviance")
  set_measure <- kovra_family(given$family)$set_measure
  out <- lapply(measures, function(measure) {
    if (!is.null(set_measure)) {
      value <- unname(set_measure(given$link, given$y, w, measure))
    } else if (measure == "auc") {
      prob <- 1 / (1 + exp(-given$link))
      value <- apply(prob, 2L, weighted_auc, event = given$y, w = w)
      names(value) <- NULL
    } else {
      value <- weighted_column_means(
        observation_errors(given$link, given$y, measure, given$family), w)
    }
    structure(value, measure = measure_name(measure, given$family))
  })
  stats::setNames(out, measures)
}

#' @rdname assess.kovra
#' @export
confusion.kovra <- function(object, newx = NULL, newy,
                            family = c("binomial", "multinomial"), ...) {
  if (identical(family, c("binomial", "multinomial"))) family <- "binomial"
  if (!is_fitted(object) && identical(family, "multinomial")) {
    stop(paste0(
      "family = \"multinomial\" is not available for a matrix of linear ",
      "predictors (a multinomial fit has one per class); give two-class ",
      "predictions with family = \"binomial\""), call. = FALSE)
  }
  given <- assessed_predictions(object, newx, newy, family,
                                "confusion.kovra()", ..., classes = TRUE)
  if (given$family != "binomial") {
    stop(sprintf(paste0(
      "confusion.kovra() needs binomial predictions; this fit is %s ",
      "(use assess.kovra() for its errors)"), given$family), call. = FALSE)
  }
  classes <- given$classnames %||% c("1", "2")
  predicted <- array(classes[ifelse(given$link > 0, 2L, 1L)],
                     dim(given$link), dimnames(given$link))
  truth <- as.factor(newy)
  tables <- lapply(seq_len(ncol(predicted)), function(j) {
    tab <- table(Predicted = predicted[, j], True = truth)
    class(tab) <- c("kovra_confusion", "confusion.table", class(tab))
    tab
  })
  if (length(tables) == 1L) return(tables[[1L]])
  stats::setNames(tables, colnames(predicted))
}

#' @rdname assess.kovra
#' @export
roc.kovra <- function(object, newx = NULL, newy, ...) {
  given <- assessed_predictions(object, newx, newy, "binomial",
                                "roc.kovra()", ...)
  if (given$family != "binomial") {
    stop(sprintf(paste0(
      "roc.kovra() needs binomial predictions; this fit is %s (use ",
      "assess.kovra() for its errors)"), given$family), call. = FALSE)
  }
  curves <- lapply(seq_len(ncol(given$link)), function(j) {
    roc_curve(given$link[, j], given$y)
  })
  if (length(curves) == 1L) return(curves[[1L]])
  stats::setNames(curves, colnames(given$link))
}

# The ROC curve of one column of predictions: the rates after each
# observation, from the highest prediction down, with tied predictions
# taken together (and then the rows named after the predictions, as
# glmnet's are).
roc_curve <- function(prediction, event) {
  o <- order(prediction, decreasing = TRUE)
  prediction <- prediction[o]
  pos <- event[o]
  neg <- 1 - pos
  if (anyDuplicated(prediction)) {
    pos <- rev(tapply(pos, prediction, sum))
    neg <- rev(tapply(neg, prediction, sum))
  }
  data.frame(FPR = cumsum(neg) / sum(neg), TPR = cumsum(pos) / sum(pos))
}

# The linear predictors to assess, one column per penalty, with the family,
# the classes and the response as 0/1 events (binomial) or numbers.
# `classes` asks for the response as classes only (confusion tables count
# any two labels).
assessed_predictions <- function(object, newx, newy, family, fun, ...,
                                 classes = FALSE) {
  if (missing(newy)) {
    stop(sprintf("%s needs 'newy', the response to assess against", fun),
         call. = FALSE)
  }
  if (is_fitted(object)) {
    if (is.null(newx)) {
      stop(sprintf("%s needs 'newx', the predictors of the observations",
                   fun), call. = FALSE)
    }
    fit <- if (inherits(object, "cv_kovra")) object$kovra.fit else object
    if (identical(fit$family, "multinomial")) {
      stop(sprintf(paste0(
        "%s is not available for multinomial fits; compare ",
        "predict(type = \"class\") or predict(type = \"response\") with ",
        "'newy' instead"), fun), call. = FALSE)
    }
    link <- stats::predict(object, newx = newx, ...)
    family <- fit$family
    classnames <- fit$classnames
    rows <- "'newx' has"
  } else {
    check_dots(fun, c("object", "newx", "newy", "weights", "family"), ...)
    if (identical(family, c("gaussian", "binomial", "poisson", "cox"))) {
      family <- "gaussian"
    }
    family <- check_family(family)
    link <- object
    if (is.numeric(link) && is.null(dim(link))) link <- as.matrix(link)
    if (!is.numeric(link) || !is.matrix(link)) {
      stop(sprintf(paste0(
        "'object' must be a kovra fit, a cv_kovra result or a numeric ",
        "matrix of linear predictors, not %s"), describe_value(object)),
        call. = FALSE)
    }
    classnames <- attr(object, "classnames")
    rows <- "'object' has"
  }
  n <- nrow(link)
  # A survival response is a matrix, checked by its family.
  matrix_response <- isTRUE(kovra_family(family)$matrix_response)
  if (!matrix_response && !is.null(dim(newy)) && NCOL(newy) != 1L) {
    stop(sprintf("'newy' must be a vector, not %s", describe_value(newy)),
         call. = FALSE)
  }
  if (NROW(newy) != n && (matrix_response || length(newy) != n)) {
    stop(sprintf(paste0(
      "'newy' has %d values but %s %d rows; give one response per row"),
      NROW(newy), rows, n), call. = FALSE)
  }
  y <- if (!classes) assessed_response(newy, n, family, classnames)
  list(link = link, y = y, family = family, classnames = classnames,
       rows = rows)
}

# `newy` as numbers, or as 0/1 events of the fit's classes.
assessed_response <- function(newy, n, family, classnames) {
  if (family == "binomial" && !is.null(classnames) &&
      is.null(dim(newy)) && !anyNA(newy) &&
      all(as.character(newy) %in% classnames)) {
    return(as.double(as.character(newy) == classnames[2L]))
  }
  reworded(prepare_response(newy, n, family, NULL)$y, "'y'", "'newy'")
}

is_fitted <- function(object) inherits(object, c("kovra", "cv_kovra"))

# Runs `expr`, rewording its error message with each of `from` replaced by
# the matching `to` (the checks it calls name the arguments of kovra()).
reworded <- function(expr, from, to) {
  tryCatch(expr, error = function(e) {
    msg <- conditionMessage(e)
    for (k in seq_along(from)) msg <- gsub(from[k], to[k], msg, fixed = TRUE)
    stop(msg, call. = FALSE)
  })
}

# Printed as glmnet prints its confusion tables. The class of its own
# leads, so that kovra and glmnet do not both register a print method for
# "confusion.table". The fraction correct counts the cells whose classes
# agree by name: when a class is never predicted the table is not square.
#' @export
print.kovra_confusion <- function(x, digits = max(3L, getOption("digits") - 3L),
                                  ...) {
  agree <- outer(rownames(x), colnames(x), `==`)
  correct <- sum(x[agree]) / sum(x)
  shown <- cbind(x, Total = rowSums(x))
  shown <- rbind(shown, Total = colSums(shown))
  names(dimnames(shown)) <- names(dimnames(x))
  print(shown, digits = digits, ...)
  cat("\n Percent Correct: ", format(round(correct, digits)), "\n")
  invisible(x)
}
