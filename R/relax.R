# Relaxed fits, as glmnet 4 makes them with relax = TRUE: for each penalty
# of a path, the model refitted without penalty on the variables the
# penalised fit chose; predictions blend the two, gamma times the penalised
# fit plus 1 - gamma times the relaxed one. Every refit is one run of the
# path engine at lambda = 0 with the other columns left out, so each is
# certified by its duality gap like any penalty of a path.

# The unpenalised refits of a path on its supports. `path` has the fields
# of an engine path or of a "kovra" object (a0, beta, lambda, dev.ratio,
# gap, passes, converged, objective); `rows` counts the rows that carry the
# fit (a fold's training rows) and `fold` is the engine's fold, as
# run_engine() takes it; `progress` shows a bar over the penalties.
# Penalties with the same support share one refit.
# As in glmnet, a support of more than rows - 3 variables is not refitted
# (its unpenalised fit is barely determined or not unique) and its penalty
# has no relaxed fit; the empty support's unpenalised fit is the penalised
# one, which is already certified for it (with every coefficient at zero
# the penalty vanishes, so its gap bounds the intercept-only problem too).
relaxed_refits <- function(path, x, y, weights, offset, model_settings, rows,
                           fold = NULL, progress = FALSE) {
  beta <- methods::as(path$beta, "CsparseMatrix")
  k <- ncol(beta)
  p <- nrow(beta)
  nz <- Matrix::summary(beta)
  nz <- nz[nz$x != 0, , drop = FALSE]
  supports <- split(nz$i, factor(nz$j, levels = seq_len(k)))
  size <- lengths(supports, use.names = FALSE)
  keys <- vapply(supports, paste, "", collapse = ",", USE.NAMES = FALSE)
  kept <- which(size <= rows - 3L)
  refit_settings <- model_settings
  refit_settings$dfmax <- p + 1
  refit_settings$pmax <- p
  refit_settings$nlambda <- 1L
  refit_settings$lambda.min.ratio <- NULL
  m <- length(kept)
  out <- list(a0 = double(m), dev.ratio = double(m), gap = double(m),
              passes = integer(m), converged = logical(m),
              objective = double(m))
  columns <- vector("list", m)
  from_path <- c("a0", "dev.ratio", "gap", "passes", "converged", "objective")
  done <- list()
  refit_lambda <- double()
  refit_ok <- logical()
  refit_gap <- double()
  if (progress && m > 0L) {
    bar <- utils::txtProgressBar(max = m, style = 3L)
    on.exit(close(bar), add = TRUE)
  }
  for (pos in seq_len(m)) {
    if (progress) utils::setTxtProgressBar(bar, pos)
    j <- kept[pos]
    if (size[j] == 0L) {
      for (f in from_path) out[[f]][pos] <- path[[f]][j]
      columns[[pos]] <- list(i = integer(), x = double())
      next
    }
    key <- keys[j]
    refit <- done[[key]]
    if (is.null(refit)) {
      refit <- refit_support(supports[[j]], x, y, weights, offset,
                             refit_settings, fold)
      done[[key]] <- refit
      refit_lambda <- c(refit_lambda, path$lambda[j])
      refit_ok <- c(refit_ok, refit$converged)
      refit_gap <- c(refit_gap, refit$gap)
    } else {
      # Its passes were counted at the first penalty that shared it.
      refit$passes <- 0L
    }
    for (f in from_path) out[[f]][pos] <- refit[[f]]
    columns[[pos]] <- refit$column
  }
  if (!all(refit_ok)) {
    warn_refits_not_certified(refit_lambda, refit_ok, refit_gap,
                              model_settings$thresh)
  }
  out$beta <- Matrix::sparseMatrix(
    i = as.integer(unlist(lapply(columns, `[[`, "i"))),
    j = rep(seq_len(m), vapply(columns, function(cl) length(cl$i), 1L)),
    x = as.double(unlist(lapply(columns, `[[`, "x"))), dims = c(p, m))
  c(out, list(kept = kept, lambda = path$lambda[kept], df = size[kept],
              refits = length(refit_ok), refits_certified = sum(refit_ok),
              npasses = sum(out$passes)))
}

# One engine run at lambda = 0 on the columns of `support` alone. Its
# certificate is kept, not warned about: the caller says once which
# refits missed theirs.
refit_support <- function(support, x, y, weights, offset, refit_settings,
                          fold) {
  pf <- rep(Inf, length(refit_settings$penalty.factor))
  pf[support] <- 1
  refit_settings$penalty.factor <- pf
  path <- withCallingHandlers(
    run_engine(x, y, weights, offset, refit_settings, 0, fold = fold),
    kovra_not_certified = function(cnd) invokeRestart("muffleWarning"))
  b <- path$beta[, 1L]
  on <- which(b != 0)
  list(a0 = path$a0[1L], dev.ratio = path$dev.ratio[1L], gap = path$gap[1L],
       passes = as.integer(path$passes[1L]),
       converged = path$converged[1L], objective = path$objective[1L],
       column = list(i = on, x = b[on]))
}

# One warning for all the refits of a path that stopped at maxit above the
# gap asked.
warn_refits_not_certified <- function(lambda, converged, gap, thresh) {
  bad <- which(!converged)
  warning(warningCondition(sprintf(paste0(
    "%d of %d unpenalised refits of the relaxed fit did not reach a ",
    "relative duality gap of %g within 'maxit' passes (the supports of ",
    "lambda = %s; worst gap %.3g); raise 'maxit' or loosen 'thresh'"),
    length(bad), length(converged), thresh, listed_penalties(lambda[bad]),
    max(gap[bad])),
    class = c("kovra_not_certified", "kovra_not_converged")))
}

# A "kovra" fit made relaxed: glmnet's shape, the penalised path with the
# relaxed fits as a "kovra" object in `relaxed`, whose certificates are the
# refits' own.
relax_kovra <- function(fit, x, y, weights, offset, progress = FALSE) {
  if (progress) cat("Relaxed fits\n")
  r <- relaxed_refits(fit, x, y, weights, offset, settings_of(fit),
                      rows = nrow(x), progress = progress)
  relaxed <- fit
  steps <- names(fit$a0)[r$kept]
  relaxed$a0 <- stats::setNames(r$a0, steps)
  relaxed$beta <- r$beta
  dimnames(relaxed$beta) <- list(rownames(fit$beta), steps)
  relaxed$df <- as.integer(r$df)
  relaxed$dim <- c(fit$dim[1L], length(steps))
  relaxed$lambda <- r$lambda
  relaxed$dev.ratio <- r$dev.ratio
  relaxed$npasses <- as.integer(r$npasses)
  relaxed$gap <- r$gap
  relaxed$passes <- r$passes
  relaxed$converged <- r$converged
  relaxed$objective <- r$objective
  relaxed$refits <- as.integer(r$refits)
  relaxed$refits_certified <- as.integer(r$refits_certified)
  fit$relaxed <- relaxed
  class(fit) <- c("relaxed_kovra", class(fit))
  fit
}

# The weights of the penalised fit in the blend: numbers in [0, 1].
check_gamma <- function(gamma) {
  if (!is.numeric(gamma) || length(gamma) == 0L || anyNA(gamma) ||
      !is.null(dim(gamma)) || any(gamma < 0 | gamma > 1)) {
    stop(sprintf(paste0(
      "'gamma' must be numbers between 0 and 1 (the weight of the ",
      "penalised fit against the relaxed one: 1 the penalised fit, 0 the ",
      "relaxed), not %s"), describe_value(gamma)), call. = FALSE)
  }
  as.double(gamma)
}

# The intercepts and coefficients of gamma * penalised + (1 - gamma) *
# relaxed at the penalties of the path. A penalty without a relaxed fit
# (its support too large) borrows the relaxed fit of the smallest penalty
# that has one, as glmnet's blend does (`extend`); without `extend` it is
# left out. `rows` names the rows of the data, for the message when no
# penalty has a relaxed fit.
blend_coefficients <- function(stored, lambda, relaxed_stored, relaxed_lambda,
                               gamma, extend = TRUE, rows = NULL) {
  which <- match(lambda, relaxed_lambda, 0L)
  if (!any(which > 0L)) {
    stop(sprintf(paste0(
      "no penalty of the path has a relaxed fit: every support has more ",
      "than %s - 3 variables, which are not refitted without penalty; use ",
      "gamma = 1, or larger penalties"),
      if (is.null(rows)) "the number of rows" else rows), call. = FALSE)
  }
  if (extend) which[which == 0L] <- max(which)
  on <- which > 0L
  blended <- gamma * stored[, on, drop = FALSE] +
    (1 - gamma) * relaxed_stored[, which[on], drop = FALSE]
  list(coefficients = methods::as(blended, "CsparseMatrix"), on = on,
       which = which[on])
}

# The fit as a "kovra" object whose path is the blend at `gamma`: the
# penalised fit itself at gamma = 1. A blend is not the solution of any
# problem, so it has no certificate; it cannot be refitted either.
blend_fit <- function(object, gamma, extend = TRUE) {
  relaxed <- object$relaxed
  plain <- object
  plain$relaxed <- NULL
  class(plain) <- setdiff(class(object), "relaxed_kovra")
  if (gamma == 1) return(plain)
  b <- blend_coefficients(stack_coefficients(object$a0, object$beta),
                          object$lambda,
                          stack_coefficients(relaxed$a0, relaxed$beta),
                          relaxed$lambda, gamma, extend, object$nobs)
  on <- b$on
  plain$a0 <- stats::setNames(b$coefficients[1L, ], names(object$a0)[on])
  plain$beta <- b$coefficients[-1L, , drop = FALSE]
  colnames(plain$beta) <- names(plain$a0)
  plain$lambda <- object$lambda[on]
  plain$df <- object$df[on]
  plain$dim <- c(object$dim[1L], sum(on))
  plain$dev.ratio <- gamma * object$dev.ratio[on] +
    (1 - gamma) * relaxed$dev.ratio[b$which]
  plain$gap <- plain$objective <- rep(NA_real_, sum(on))
  plain$passes <- rep(NA_integer_, sum(on))
  plain$converged <- rep(NA, sum(on))
  plain$refits <- relaxed$refits
  plain
}

#' Coefficients and predictions of a relaxed fit
#'
#' For a path fitted with `relax = TRUE` (see [kovra()]), as glmnet's
#' methods for its relaxed fits: at each penalty the coefficients are
#' \eqn{\gamma}{gamma} times those of the penalised fit plus
#' \eqn{1 - \gamma}{1 - gamma} times those of the relaxed fit, the
#' unpenalised refit on the variables the penalised fit chose. `gamma = 1`
#' (the default) is the penalised path, exactly as [predict.kovra()] gives
#' it; `gamma = 0` the relaxed fits. Between penalties the blended
#' coefficients are interpolated as in [predict.kovra()]. A penalty whose
#' support had more variables than the number of rows less 3, which has no
#' relaxed fit, takes the relaxed fit of the smallest penalty that has one,
#' as in glmnet. (glmnet blends at least 1e-5 of the penalised fit into
#' `gamma = 0`; kovra's `gamma = 0` is the relaxed fit itself.)
#'
#' `exact = TRUE` refits the penalised path only: with `gamma < 1` it is
#' refused for penalties `s` that are not on the path (glmnet ignores it
#' there). The fits themselves are in `object$relaxed`, a `"kovra"` object
#' with one column per refitted penalty; its `gap`, `passes`, `converged`
#' and `objective` are those of the refits.
#'
#' @param object A path fitted by [kovra()] with `relax = TRUE`.
#' @param gamma The weight of the penalised fit, between 0 and 1; several
#'   give a list with one result per value, named after them.
#' @inheritParams predict.kovra
#' @return As [predict.kovra()] and [coef.kovra()] for one `gamma`; for
#'   several, a list of those, named by `gamma`.
#' @seealso [cv_kovra()] with `relax = TRUE` to choose `lambda` and `gamma`.
#' @export
#' @examples
#' x <- as.matrix(mtcars[, -1])
#' fit <- kovra(x, mtcars$mpg, relax = TRUE, nlambda = 20)
#' fit
#' coef(fit, s = 1, gamma = 0)            # the relaxed fit at lambda = 1
#' predict(fit, x[1:3, ], s = 1, gamma = c(0, 0.5, 1))
predict.relaxed_kovra <- function(object, newx, s = NULL, gamma = 1,
                                  type = c("link", "response",
                                           "coefficients", "nonzero",
                                           "class"),
                                  exact = FALSE, newoffset, ...) {
  gamma <- check_gamma(gamma)
  if (length(gamma) > 1L) {
    # A loop in this frame, so that a missing 'newx' or 'newoffset' stays
    # missing for each call.
    out <- vector("list", length(gamma))
    for (i in seq_along(gamma)) {
      out[[i]] <- predict.relaxed_kovra(object, newx, s = s, gamma = gamma[i],
                                        type = type, exact = exact,
                                        newoffset = newoffset, ...)
    }
    return(stats::setNames(out, format(round(gamma, 2L))))
  }
  predict.kovra(blend_fit(object, gamma), newx, s = s, type = type,
                exact = exact, newoffset = newoffset, ...)
}

#' @rdname predict.relaxed_kovra
#' @export
coef.relaxed_kovra <- function(object, s = NULL, gamma = 1, exact = FALSE,
                               ...) {
  predict.relaxed_kovra(object, s = s, gamma = gamma, type = "coefficients",
                        exact = exact, ...)
}

#' Print or plot a relaxed fit
#'
#' `print()` shows, as glmnet does, for each penalty the number of
#' non-zero coefficients, the percentage of deviance explained by the
#' penalised fit (`%Dev`) and by the relaxed fit (`%Dev R`, empty where
#' the support was too large to refit) and the penalty; then the
#' certificates of the penalised fits and of the refits. `plot()` plots the
#' coefficient paths of the blend at `gamma` (see [plot.kovra()]) over the
#' penalties that have a relaxed fit.
#'
#' @param x A path fitted by [kovra()] with `relax = TRUE`.
#' @param digits Significant digits of the penalties.
#' @param gamma For `plot()`, the weight of the penalised fit in the blend,
#'   a number between 0 and 1.
#' @param ... For `print()`, not used; for `plot()`, as for [plot.kovra()]
#'   (`xvar`, `label` and graphical parameters).
#' @return `x`, invisibly.
#' @export
#' @examples
#' fit <- kovra(as.matrix(mtcars[, -1]), mtcars$mpg, relax = TRUE,
#'              nlambda = 10)
#' print(fit)
#' plot(fit, gamma = 0, xvar = "lambda")
print.relaxed_kovra <- function(x, digits = max(3L, getOption("digits") - 3L),
                                ...) {
  check_dots("print()", c("x", "digits"), ...)
  cat("\nCall: ", paste(deparse(x$call), collapse = "\n"), "\n", sep = "")
  cat("Relaxed\n\n")
  relaxed_dev <- rep(NA_real_, length(x$lambda))
  relaxed_dev[match(x$relaxed$lambda, x$lambda)] <-
    round(100 * x$relaxed$dev.ratio, 2)
  table <- data.frame(Df = x$df, `%Dev` = round(100 * x$dev.ratio, 2),
                      `%Dev R` = relaxed_dev,
                      Lambda = signif(x$lambda, digits),
                      check.names = FALSE, row.names = seq_along(x$df))
  print(table)
  cat("\n", certificate_line(x), "\n", refits_line(x), "\n", sep = "")
  invisible(x)
}

# One line on the certificates of the refits.
refits_line <- function(x) {
  r <- x$relaxed
  dropped <- length(x$lambda) - length(r$lambda)
  skipped <- if (dropped > 0L) sprintf(paste0(
    "; %d penalt%s with more than %d variables not refitted"), dropped,
    if (dropped == 1L) "y" else "ies", x$nobs - 3L) else ""
  worst <- suppressWarnings(max(r$gap, na.rm = TRUE))
  if (r$refits == 0L) {
    sprintf("Relaxed: no refits%s%s", if (length(r$lambda) > 0L) paste0(
      " (the models refitted have no variables: their relaxed fits are ",
      "the penalised ones)") else "", skipped)
  } else if (r$refits_certified == r$refits) {
    sprintf(paste0(
      "Relaxed: %d refit%s for %d penalties, all within a relative duality ",
      "gap of %s (largest gap %s)%s"), r$refits, plural(seq_len(r$refits)),
      length(r$lambda), format(x$thresh), format(signif(worst, 3L)), skipped)
  } else {
    sprintf(paste0(
      "Relaxed, not certified: %d of %d refits stopped at maxit = %d above ",
      "the relative duality gap %s (largest gap %s)%s"),
      r$refits - r$refits_certified, r$refits, as.integer(x$maxit),
      format(x$thresh), format(signif(worst, 3L)), skipped)
  }
}

#' @rdname print.relaxed_kovra
#' @export
plot.relaxed_kovra <- function(x, gamma = 1, ...) {
  gamma <- check_gamma(gamma)
  if (length(gamma) != 1L) {
    stop(sprintf(paste0(
      "plot() draws one blend: 'gamma' must be a single number, not %d ",
      "numbers"), length(gamma)), call. = FALSE)
  }
  plot.kovra(blend_fit(x, gamma, extend = FALSE), ...)
  invisible(x)
}

# Cross-validation of relaxed fits ---------------------------------------

# The gammas whose blends the folds predict: the user's, sorted, with 1
# (the penalised path, which gives cv_kovra()'s own fields) last.
relax_gammas <- function(gamma) {
  gamma <- sort(unique(check_gamma(gamma)))
  if (gamma[length(gamma)] < 1) gamma <- c(gamma, 1)
  gamma
}

# A fold's linear-predictor coefficients at the full path's penalties
# `lambda`, for every gamma, side by side: the fold's path is relaxed on
# its own training rows, blended per gamma at its own penalties, and
# interpolated at `lambda`.
relaxed_fold_coefficients <- function(path, x, y, weights, offset,
                                      model_settings, fold, rows, lambda,
                                      gamma) {
  r <- relaxed_refits(path, x, y, weights, offset, model_settings, rows,
                      fold)
  stored <- stack_coefficients(path$a0, path$beta)
  relaxed <- stack_coefficients(r$a0, r$beta)
  blends <- lapply(gamma, function(g) {
    b <- if (g == 1) stored else blend_coefficients(
      stored, path$lambda, relaxed, r$lambda, g, rows = rows)$coefficients
    interpolate_coefficients(b, path$lambda, lambda)
  })
  do.call(cbind, blends)
}

# cv.glmnet's relaxed fields added to a cross-validation whose own fields
# are those of gamma = 1: `relaxed` holds the statistics for each of the
# user's gammas and the lambda and gamma chosen over all of them;
# `fit.preval` (with `keep`) the out-of-fold predictions per gamma.
relaxed_cv <- function(result, predmats, gammas, asked, y, w, foldid,
                       measure, fit, rownames) {
  nzero <- stats::setNames(fit$df, names(fit$a0))
  labels <- paste("g", gammas, sep = ":")
  # The warning for small folds has been given once, for gamma = 1.
  statlist <- lapply(seq_along(gammas), function(i) {
    out <- withCallingHandlers(
      cv_measure(predmats[[i]], y, w, foldid, measure, fit$family),
      warning = function(cnd) {
        if (startsWith(conditionMessage(cnd), "fewer than 3 observations")) {
          invokeRestart("muffleWarning")
        }
      })
    list(lambda = fit$lambda[out$keep], cvm = out$cvm, cvsd = out$cvsd,
         cvup = out$cvup, cvlo = out$cvlo, nzero = nzero[out$keep])
  })
  names(statlist) <- labels
  user <- gammas %in% asked
  if (!is.null(result$fit.preval)) {
    result$fit.preval <- stats::setNames(lapply(predmats, function(pm) {
      dimnames(pm) <- list(rownames, step_names(ncol(pm)))
      if (fit$family == "binomial") attr(pm, "classnames") <- fit$classnames
      pm
    }), labels)
  }
  result$relaxed <- c(list(statlist = statlist[user], gamma = gammas[user]),
                      choose_lambda_gamma(statlist[user], gammas[user],
                                          measure))
  result
}

# glmnet's choice over every (lambda, gamma): the best mean error, ties
# going to the largest lambda and then the largest gamma; then the largest
# lambda (and gamma) within one standard error of it.
choose_lambda_gamma <- function(statlist, gamma, measure) {
  counts <- vapply(statlist, function(s) length(s$cvm), 1L)
  lambda <- unlist(lapply(statlist, `[[`, "lambda"), use.names = FALSE)
  cvm <- unlist(lapply(statlist, `[[`, "cvm"), use.names = FALSE)
  cvsd <- unlist(lapply(statlist, `[[`, "cvsd"), use.names = FALSE)
  nzero <- unlist(lapply(statlist, `[[`, "nzero"), use.names = FALSE)
  gammas <- rep(gamma, counts)
  index_lambda <- unlist(lapply(counts, seq_len), use.names = FALSE)
  index_gamma <- rep(seq_along(gamma), counts)
  if (larger_is_better(measure)) cvm <- -cvm
  pick <- function(candidates) {
    candidates <- which(candidates)
    candidates[order(lambda[candidates], gammas[candidates],
                     decreasing = TRUE)[1L]]
  }
  best <- pick(cvm <= min(cvm, na.rm = TRUE))
  within <- pick(cvm <= (cvm + cvsd)[best])
  list(lambda.min = lambda[best], lambda.1se = lambda[within],
       gamma.min = gammas[best], gamma.1se = gammas[within],
       nzero.min = nzero[best], nzero.1se = nzero[within],
       index = matrix(c(index_lambda[c(best, within)],
                        index_gamma[c(best, within)]), 2L, 2L,
                      dimnames = list(c("min", "1se"),
                                      c("Lambda", "Gamma"))))
}

#' Cross-validated relaxed fits: print, coefficients, predictions, plot
#'
#' For a result of [cv_kovra()] with `relax = TRUE`, as glmnet's methods:
#' `print()` shows the chosen `gamma` and `lambda` (`relaxed$gamma.min`
#' and `relaxed$lambda.min`, and the largest within one standard error,
#' `gamma.1se` and `lambda.1se`) with their positions, errors and numbers
#' of non-zero coefficients; `coef()` and `predict()` give the blend at the
#' chosen pair (by default the `1se` one) or at any `s` and `gamma`;
#' `plot()` draws the cross-validated error against
#' \eqn{\log\lambda}{log(lambda)}, one line per `gamma`.
#'
#' @param x,object A result of [cv_kovra()] with `relax = TRUE`.
#' @param s `"lambda.1se"`, `"lambda.min"` (each with its own `gamma`
#'   unless `gamma` is given), or penalties as numbers.
#' @param gamma `"gamma.1se"`, `"gamma.min"`, or numbers between 0 and 1.
#'   With numeric `s` it defaults to `gamma.1se`.
#' @param newx Predictors to predict for, as in [predict.kovra()].
#' @param digits Significant digits.
#' @param se.bands For `plot()`, whether to shade one standard error
#'   around each line.
#' @param ... For `coef()` and `predict()`, further arguments for
#'   [predict.relaxed_kovra()] (`type`, `newoffset`, ...); for `plot()`,
#'   graphical parameters; for `print()`, not used.
#' @return `print()` and `plot()`: `x`, invisibly. `coef()` and
#'   `predict()`: as [predict.relaxed_kovra()].
#' @export
#' @examples
#' x <- as.matrix(mtcars[, -1])
#' set.seed(3)
#' cv <- cv_kovra(x, mtcars$mpg, nfolds = 5, relax = TRUE, nlambda = 20)
#' cv
#' coef(cv, s = "lambda.min")
#' predict(cv, newx = x[1:3, ])
#' plot(cv)
print.cv_relaxed_kovra <- function(x,
                                   digits = max(3L, getOption("digits") - 3L),
                                   ...) {
  check_dots("print()", c("x", "digits"), ...)
  cat("\nCall: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat(sprintf("Measure: %s, %d-fold cross-validation of relaxed fits\n\n",
              x$name, x$nfolds))
  r <- x$relaxed
  row <- function(which) {
    ig <- r$index[which, "Gamma"]
    il <- r$index[which, "Lambda"]
    s <- r$statlist[[ig]]
    c(r$gamma[ig], ig, s$lambda[il], il, s$cvm[il], s$cvsd[il], s$nzero[il])
  }
  table <- data.frame(rbind(row("min"), row("1se")), row.names = c("min",
                                                                    "1se"))
  names(table) <- c("Gamma", "Index", "Lambda", "Index", "Measure", "SE",
                    "Nonzero")
  print(table, digits = digits)
  invisible(x)
}

#' @rdname print.cv_relaxed_kovra
#' @export
coef.cv_relaxed_kovra <- function(object, s = c("lambda.1se", "lambda.min"),
                                  gamma = c("gamma.1se", "gamma.min"), ...) {
  chosen <- chosen_lambda_gamma(object, s, gamma, missing(gamma))
  lambda <- chosen$lambda
  if (is.character(s)) lambda <- unname(lambda)
  coef.relaxed_kovra(object$kovra.fit, s = lambda, gamma = chosen$gamma, ...)
}

#' @rdname print.cv_relaxed_kovra
#' @export
predict.cv_relaxed_kovra <- function(object, newx,
                                     s = c("lambda.1se", "lambda.min"),
                                     gamma = c("gamma.1se", "gamma.min"),
                                     ...) {
  chosen <- chosen_lambda_gamma(object, s, gamma, missing(gamma))
  predict.relaxed_kovra(object$kovra.fit, newx, s = chosen$lambda,
                        gamma = chosen$gamma, ...)
}

# The penalty and gamma asked for: a named choice reads the relaxed one
# (and, unless gamma is given, its own gamma), numbers are taken as they
# are.
chosen_lambda_gamma <- function(object, s, gamma, gamma_missing) {
  r <- object$relaxed
  lambda <- chosen_lambda(r, s)
  if (is.character(s) && gamma_missing) {
    gamma <- if (names(lambda) == "lambda.min") "gamma.min" else "gamma.1se"
  }
  if (is.character(gamma)) {
    if (identical(gamma, c("gamma.1se", "gamma.min"))) gamma <- "gamma.1se"
    if (length(gamma) != 1L || !gamma %in% c("gamma.1se", "gamma.min")) {
      stop(sprintf(paste0(
        "'gamma' must be \"gamma.1se\", \"gamma.min\" or numbers between 0 ",
        "and 1, not %s"), describe_value(gamma)), call. = FALSE)
    }
    gamma <- r[[gamma]]
  }
  list(lambda = lambda, gamma = check_gamma(gamma))
}

#' @rdname print.cv_relaxed_kovra
#' @export
plot.cv_relaxed_kovra <- function(x, se.bands = TRUE, ...) {
  check_dots("plot()", c("x", "se.bands"), ..., allowed = graphical_parameters)
  check_flag(se.bands, "se.bands")
  r <- x$relaxed
  stats <- r$statlist
  positive <- lapply(stats, function(s) s$lambda > 0)
  if (!any(unlist(positive))) {
    stop("every penalty is 0, so there is no log(lambda) to plot",
         call. = FALSE)
  }
  position <- lapply(seq_along(stats), function(i) {
    log(stats[[i]]$lambda[positive[[i]]])
  })
  part <- function(field) {
    lapply(seq_along(stats), function(i) stats[[i]][[field]][positive[[i]]])
  }
  cvm <- part("cvm")
  ylim <- range(unlist(cvm), if (se.bands) unlist(c(part("cvup"),
                                                    part("cvlo"))))
  colours <- grDevices::hcl.colors(max(length(stats), 2L),
                                   palette = "Viridis")[seq_along(stats)]
  defaults <- list(xlab = "Log Lambda", ylab = x$name, ylim = ylim,
                   xlim = range(unlist(position)), type = "n")
  extra <- list(...)
  main <- extra$main
  extra$main <- NULL
  do.call(graphics::plot, c(list(unlist(position), rep(ylim, length.out =
    length(unlist(position)))), utils::modifyList(defaults, extra)))
  if (!is.null(main)) graphics::title(main = main, line = 2.5)
  if (se.bands) {
    up <- part("cvup")
    lo <- part("cvlo")
    for (i in seq_along(stats)) {
      graphics::polygon(c(position[[i]], rev(position[[i]])),
                        c(up[[i]], rev(lo[[i]])), col = "floralwhite",
                        border = "antiquewhite")
    }
  }
  for (i in seq_along(stats)) {
    graphics::lines(position[[i]], cvm[[i]], lwd = 2, col = colours[i])
  }
  graphics::axis(3L, at = position[[1L]], labels = part("nzero")[[1L]],
                 tick = FALSE, line = 0)
  graphics::abline(v = log(c(r$lambda.min, r$lambda.1se)), lty = c(2L, 3L))
  graphics::legend("topleft", legend = c(
    sprintf("gamma = %s", format(r$gamma)), "lambda.min", "lambda.1se"),
    col = c(colours, "black", "black"),
    lty = c(rep(1L, length(stats)), 2L, 3L),
    lwd = c(rep(2, length(stats)), 1, 1), bty = "n", cex = 0.8)
  invisible(x)
}

# relax must be a flag, and a database table keeps no rows to refit on.
check_relax <- function(relax, database) {
  check_flag(relax, "relax")
  if (relax && database) {
    stop(paste0(
      "relax = TRUE is not available for a fit on a database table: the ",
      "refits need the rows, which kovra does not keep; read the table ",
      "into R (or a big.matrix) to relax the fits"), call. = FALSE)
  }
  invisible(relax)
}

# cv_kovra()'s gammas: NULL without relax (where a gamma given is an
# error, not ignored), else those the folds predict (see relax_gammas()).
cv_gammas <- function(relax, gamma, gamma_given, database) {
  check_relax(relax, database)
  if (!relax) {
    if (gamma_given) {
      stop(paste0(
        "'gamma' weighs the relaxed fits, which cv_kovra() makes only with ",
        "relax = TRUE; add relax = TRUE or drop 'gamma'"), call. = FALSE)
    }
    return(NULL)
  }
  relax_gammas(gamma)
}
