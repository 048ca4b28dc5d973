# The path engine's door from R. The user-facing functions check and convert
# every argument first; engine_path() hands them to the native engine and
# turns its compressed coefficients into a dgCMatrix.

engine_path <- function(x, y, family = c("gaussian", "binomial", "poisson",
                                         "cox", "multinomial",
                                         "multinomial_grouped", "mgaussian"),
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
  # bigmemory's dim() follows a big.matrix's pointer even when it is dead.
  if (is_big_matrix(x)) .External(`_kovra_big_matrix_check`, x, "x")
  p <- ncol(x)
  if (missing(lambda.min.ratio)) {
    lambda.min.ratio <- default_lambda_min_ratio(nrow(x), p)
  }
  gram <- if (is.na(gram)) -1L else as.integer(gram)
  # A family without an intercept (Cox's) has its columns centred all the
  # same, which its loss cannot tell from a shift of the linear predictor
  # and which keeps digits; the intercept that comes back is dropped.
  no_intercept <- isFALSE(kovra_family(family)$intercept)
  if (no_intercept) intercept <- TRUE
  out <- explain_no_path(.External(`_kovra_engine_path`, x, as.double(y), family,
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
                   algorithm, gram, isTRUE(progress), fold),
    weights, penalty.factor, lower.limits, upper.limits)
  if (no_intercept) out$a0[] <- 0
  k <- length(out$lambda)
  if (k == 0L) {
    # Only a given sequence can end before its first penalty: a generated
    # one starts where every coefficient is zero.
    stop(sprintf(paste0(
      "no penalty could be fitted within pmax = %d: at the first, lambda = ",
      "%s, more than %d variable%s would be non-zero; raise 'pmax' or ",
      "begin 'lambda' with larger penalties"), pmax, format(lambda[1L]),
      pmax, if (pmax == 1L) "" else "s"), call. = FALSE)
  }
  # K coefficients per column (a multinomial fit's classes, an mgaussian
  # fit's responses): K blocks of p rows, class by class. (A survival
  # response's columns are one response.)
  K <- if (startsWith(family, "multinomial") || family == "mgaussian") {
    length(y) %/% nrow(x)
  } else {
    1L
  }
  out$beta <- dgc_from_slots(out$beta_i, out$beta_p, out$beta_x,
                             as.integer(c(p * K, k)))
  out$beta_i <- out$beta_p <- out$beta_x <- NULL
  if (!all(out$converged)) warn_not_certified(out$lambda, out$converged,
                                              out$gap, thresh)
  out
}

# A "dgCMatrix" from the compressed columns the engine returns (0-based
# rows, increasing within each column), slots taken as they are:
# sparseMatrix() would go through triplets, sort them and shift a copy of
# the row indices (four times the coefficients' memory in passing), and
# new() with its initialize methods and validation costs more than the
# engine's whole path on a small problem. An empty matrix made once is
# copied instead.
dgc_from_slots <- function(i, p, x, dims) {
  m <- empty_dgc$matrix
  if (is.null(m)) {
    m <- methods::new(methods::getClassDef("dgCMatrix",
                                           where = asNamespace("Matrix")))
    empty_dgc$matrix <- m
  }
  methods::slot(m, "i", check = FALSE) <- i
  methods::slot(m, "p", check = FALSE) <- p
  methods::slot(m, "x", check = FALSE) <- x
  methods::slot(m, "Dim", check = FALSE) <- dims
  m
}
empty_dgc <- new.env(parent = emptyenv())

# The engine cannot generate a sequence of penalties when every penalised
# coefficient is zero at every penalty; its reason is said in the user's
# terms. Constant columns and a constant response were refused before the
# engine ran (check_path_exists()); what is left is columns held at zero by
# their limits, weights so uneven that one row is all the fit sees, and
# data constant to double precision.
explain_no_path <- function(call, weights, penalty.factor, lower.limits,
                            upper.limits) {
  tryCatch(call, error = function(e) {
    if (!startsWith(conditionMessage(e), "kovra_no_path: ")) stop(e)
    used <- is.finite(penalty.factor)
    heaviest <- if (!is.null(weights)) which.max(weights)
    rest <- if (!is.null(weights)) sum(weights[-heaviest])
    why <- if (all(lower.limits[used] == 0 & upper.limits[used] == 0)) {
      paste0(
        "every column left in has lower.limits = 0 and upper.limits = 0, ",
        "so every coefficient is held at 0 and no sequence of penalties ",
        "can be built; widen the limits of at least one column (or give ",
        "'lambda' values to fit the model with no variables)")
    } else if (!is.null(weights) && weights[heaviest] > 1e6 * rest) {
      sprintf(paste0(
        "row %d has weight %s and the other rows %s together, so in double ",
        "precision the fit sees that row alone, on which every coefficient ",
        "is zero, and no sequence of penalties can be built; give weights ",
        "on comparable scales"), heaviest, format(weights[heaviest]),
        format(rest))
    } else {
      paste0(
        "every penalised coefficient is zero at every penalty (the ",
        "weighted columns of 'x' left in, or the response, are constant to ",
        "double precision), so no sequence of penalties can be built; give ",
        "'lambda' values to fit anyway")
    }
    stop(why, call. = FALSE)
  })
}

# glmnet's default smallest ratio of a generated sequence: 0.01 when there
# are fewer observations than variables, 1e-4 otherwise.
default_lambda_min_ratio <- function(nobs, nvars) {
  if (nobs < nvars) 0.01 else 1e-04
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
  warning(warningCondition(sprintf(paste0(
    "%d of %d penalties did not reach a relative duality gap of %g within ",
    "'maxit' passes (lambda = %s; worst gap %.3g); raise 'maxit' or ",
    "loosen 'thresh'"), length(bad), length(lambda), thresh,
    listed_penalties(lambda[bad]), max(gap[bad])),
    class = c("kovra_not_certified", "kovra_not_converged")))
}

# Penalties for a message: the first six, and how many more.
listed_penalties <- function(lambda) {
  shown <- format(signif(lambda, 4L))
  if (length(shown) > 6L) {
    shown <- c(shown[1:6], sprintf("... (%d more)", length(lambda) - 6L))
  }
  paste(shown, collapse = ", ")
}
