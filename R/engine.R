# The path engine's door from R. The user-facing functions check and convert
# every argument first; engine_path() hands them to the native engine and
# turns its compressed coefficients into a dgCMatrix.

engine_path <- function(x, y, family = c("gaussian", "binomial", "poisson"),
                        weights = NULL, offset = NULL, alpha = 1,
                        lambda = NULL, nlambda = 100L, lambda.min.ratio,
                        standardize = TRUE, intercept = TRUE, thresh = 1e-7,
                        maxit = 100000L, penalty.factor = rep(1, ncol(x)),
                        lower.limits = rep(-Inf, ncol(x)),
                        upper.limits = rep(Inf, ncol(x)),
                        dfmax = ncol(x) + 1L,
                        pmax = min(dfmax * 2L + 20L, ncol(x)),
                        algorithm = c("cd", "fista"), progress = FALSE,
                        gram = NA, fold = NULL) {
  family <- match.arg(family)
  algorithm <- match.arg(algorithm)
  p <- ncol(x)
  if (missing(lambda.min.ratio)) {
    lambda.min.ratio <- if (nrow(x) < p) 0.01 else 1e-4
  }
  gram <- if (is.na(gram)) -1L else as.integer(gram)
  out <- .External(`_kovra_engine_path`, x, as.double(y), family,
                   if (!is.null(weights)) as.double(weights),
                   if (!is.null(offset)) as.double(offset),
                   as.double(alpha),
                   if (!is.null(lambda)) as.double(lambda),
                   as.integer(nlambda), as.double(lambda.min.ratio),
                   isTRUE(standardize), isTRUE(intercept), as.double(thresh),
                   as.double(maxit), as.double(penalty.factor),
                   as.double(lower.limits), as.double(upper.limits),
                   as.integer(min(dfmax, .Machine$integer.max)),
                   as.integer(min(pmax, .Machine$integer.max)),
                   algorithm, gram, isTRUE(progress), fold)
  k <- length(out$lambda)
  out$beta <- Matrix::sparseMatrix(i = out$beta_i + 1L, p = out$beta_p,
                                   x = out$beta_x, dims = c(p, k))
  out$beta_i <- out$beta_p <- out$beta_x <- NULL
  if (!all(out$converged)) warn_not_certified(out$lambda, out$converged,
                                              out$gap, thresh)
  out
}

# The whole data's Gram about its weighted means, from which a fold's Gram
# is the held-out rows' part away (see fold_predictions()).
full_gram <- function(x, weights) {
  .External(`_kovra_engine_gram`, x, if (!is.null(weights)) as.double(weights))
}

# One warning for the whole path, naming the penalties whose certificate was
# not reached within the budget of passes.
warn_not_certified <- function(lambda, converged, gap, thresh) {
  bad <- which(!converged)
  shown <- format(signif(lambda[bad], 4L))
  if (length(shown) > 6L) {
    shown <- c(shown[1:6], sprintf("... (%d more)", length(bad) - 6L))
  }
  warning(warningCondition(sprintf(paste0(
    "%d of %d penalties did not reach a relative duality gap of %g within ",
    "'maxit' passes (lambda = %s; worst gap %.3g); raise 'maxit' or ",
    "loosen 'thresh'"), length(bad), length(lambda), thresh,
    paste(shown, collapse = ", "), max(gap[bad])),
    class = c("kovra_not_certified", "kovra_not_converged")))
}
