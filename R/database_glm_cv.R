# cv_kovra() of a GLM on a database table: the full path, then every
# fold's path, the folds advanced together so that each scan serves them
# all, then one scan that scores each fold's held-out rows at every
# penalty of the full path.
database_glm_cv <- function(x, y, weights, offset, lambda, type.measure,
                            nfolds, foldid, keep, cv_call, fit_call, dots) {
  family <- dots$family
  measure <- resolve_measure(type.measure, family)
  if (measure == "auc") {
    stop(paste0(
      "type.measure = \"auc\" ranks every row's prediction, which a ",
      "database table does not send; use \"deviance\" or \"class\""),
      call. = FALSE)
  }
  check_flag(keep, "keep")
  if (isTRUE(keep)) {
    stop(paste0(
      "keep = TRUE keeps every row's out-of-fold prediction, which a ",
      "database table does not send; use keep = FALSE"), call. = FALSE)
  }
  source <- database_source(x, list(y = y, weights = weights,
                                    offset = offset, foldid = foldid))
  source$cache <- new.env(parent = emptyenv())
  fit <- do.call(kovra, c(list(structure(list(source = source),
                                         class = "kovra_statistics"),
                               y, weights = weights, offset = offset,
                               lambda = lambda), dots))
  fit$call <- fit_call
  model_settings <- settings_of(fit)
  row_folds <- NULL
  groups <- fit$database$folds
  if (is.null(foldid)) {
    check_count(nfolds, "nfolds", min = 3L)
    if (nfolds > fit$nobs) {
      stop(sprintf(paste0(
        "'nfolds' is %d but 'x' has only %s rows; use at most one fold ",
        "per row"), as.integer(nfolds), format(fit$nobs)), call. = FALSE)
    }
    row_folds <- sample(rep(seq_len(nfolds), length.out = fit$nobs))
    groups <- seq_len(nfolds)
  }
  K <- length(groups)
  if (K < 3L) {
    stop(sprintf(paste0(
      "'foldid' names %d fold%s; cross-validation needs at least 3"),
      K, if (K == 1L) "" else "s"), call. = FALSE)
  }
  fold_lambda <- if (!is.null(lambda)) fit$lambda
  models <- lapply(groups, function(k) list(fold = k))
  run <- glm_database_paths(source, model_settings, fold_lambda,
                            is.null(fold_lambda), models, row_folds)
  uncertified <- sum(vapply(run$paths, function(s) {
    !all(vapply(s$record, `[[`, logical(1), "converged"))
  }, logical(1)))
  if (uncertified > 0L) {
    warning(warningCondition(sprintf(paste0(
      "in %d of %d folds some penalties stopped after %d Newton steps ",
      "above the relative duality gap %s; raise 'thresh'"),
      uncertified, K, glm_most_steps, format(model_settings$thresh)),
      class = "kovra_not_certified"))
  }
  coefs <- lapply(run$paths, function(s) {
    rec <- s$record
    beta <- vapply(rec, `[[`, double(length(s$beta)), "beta")
    dim(beta) <- c(length(s$beta), length(rec))
    as.matrix(interpolate_coefficients(
      stack_coefficients(vapply(rec, `[[`, double(1), "a0"),
                         Matrix::Matrix(beta, sparse = TRUE)),
      vapply(rec, `[[`, double(1), "lambda"), fit$lambda))
  })
  score <- glm_score(source, groups, row_folds, coefs, measure,
                     kovra_family(family)$errors)
  errors <- score$errors / score$weight
  out <- cv_stats(errors, score$weight, rep(K, ncol(errors)), measure)
  out$lambda <- fit$lambda[out$keep]
  out$nzero <- stats::setNames(fit$df, names(fit$a0))[out$keep]
  fit$database$scans <- fit$database$scans + run$scans + 1L
  fit$database$newton <- fit$database$newton + run$newton
  fit$database$folds <- NULL
  result <- c(out[c("lambda", "cvm", "cvsd", "cvup", "cvlo", "nzero")],
              list(call = cv_call,
                   name = stats::setNames(measure_name(measure, family),
                                          measure),
                   kovra.fit = fit),
              choose_lambda(out$lambda, out$cvm, out$cvsd, measure),
              list(nfolds = K, database = fit$database))
  structure(result, class = "cv_kovra")
}

# One scan: each fold's held-out rows scored at its coefficients `coefs`
# (one column per penalty, intercept first): the weighted sums of their
# errors under `measure` and their weights, one row per fold.
glm_score <- function(source, groups, row_folds, coefs, measure, errors) {
  roles <- source$roles
  p <- length(source$predictors)
  K <- length(groups)
  L <- ncol(coefs[[1L]])
  chunk <- getOption("kovra.database_chunk",
                     max(1000L, 2e6 %/% (p + length(roles))))
  res <- tryCatch(DBI::dbSendQuery(source$con, rows_sql(source)), error = function(e) {
    stop(sprintf("the database could not send the rows of 'x': %s",
                 conditionMessage(e)), call. = FALSE)
  })
  on.exit(DBI::dbClearResult(res), add = TRUE)
  sums <- matrix(0, K, L)
  weight <- numeric(K)
  seen <- 0
  repeat {
    rows <- suppressWarnings(DBI::dbFetch(res, n = chunk))
    nr <- nrow(rows)
    if (nr == 0L) break
    x <- matrix(0, nr, p)
    for (j in seq_len(p)) x[, j] <- as.double(rows[[j]])
    y <- as.double(rows[[roles$y]])
    off <- if (!is.null(roles$offset)) as.double(rows[[roles$offset]]) else 0
    w <- if (!is.null(roles$weights)) as.double(rows[[roles$weights]]) else
      rep(1, nr)
    fold <- if (!is.null(roles$foldid)) as.double(rows[[roles$foldid]]) else
      row_folds[seen + seq_len(nr)]
    seen <- seen + nr
    for (k in seq_len(K)) {
      at <- fold == groups[k]
      if (!any(at)) next
      link <- cbind(1, x[at, , drop = FALSE]) %*% coefs[[k]] +
        (if (length(off) > 1L) off[at] else off)
      err <- errors(link, y[at], measure)
      sums[k, ] <- sums[k, ] + drop(crossprod(w[at], err))
      weight[k] <- weight[k] + sum(w[at])
    }
  }
  list(errors = sums, weight = weight)
}
