# Argument checks of the path and cross-validation functions, in the manner
# of checks.R: each names the argument, says what was wrong and what is
# expected, and returns the value in the form the engine takes.

# Penalties: one or more finite numbers, none negative.
check_lambda_values <- function(lambda, arg = "lambda") {
  if (!is.numeric(lambda) || length(lambda) == 0L || !is.null(dim(lambda))) {
    stop(sprintf("'%s' must be a vector of finite numbers >= 0, not %s",
                 arg, describe_value(lambda)), call. = FALSE)
  }
  bad <- !is.finite(lambda)
  if (any(bad)) {
    stop(sprintf(paste0(
      "'%s' has %d missing or infinite value%s (the first at position %d); ",
      "penalties must be finite numbers >= 0"),
      arg, sum(bad), plural(which(bad)), which(bad)[1L]), call. = FALSE)
  }
  bad <- lambda < 0
  if (any(bad)) {
    first <- which(bad)[1L]
    stop(sprintf(paste0(
      "'%s' has %d negative value%s (the first, %s, at position %d); ",
      "penalties must be >= 0"),
      arg, sum(bad), plural(which(bad)), format(lambda[first]), first),
      call. = FALSE)
  }
  as.double(lambda)
}

# A single whole number of at least `min`.
check_count <- function(x, arg, min = 1L) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x < min ||
      x > .Machine$integer.max || x != round(x)) {
    stop(sprintf("'%s' must be a single whole number >= %d, not %s",
                 arg, min, describe_value(x)), call. = FALSE)
  }
  as.integer(x)
}

# A single number strictly between 0 and 1.
check_fraction <- function(x, arg) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x <= 0 ||
      x >= 1) {
    stop(sprintf(
      "'%s' must be a single number between 0 and 1 (exclusive), not %s",
      arg, describe_value(x)), call. = FALSE)
  }
  as.double(x)
}

check_ratio <- function(x) check_fraction(x, "lambda.min.ratio")

# The families kovra fits (families.R).
check_family <- function(family) {
  supported <- names(kovra_families)
  if (is.character(family) && length(family) == 1L && !is.na(family)) {
    if (family %in% supported) return(family)
  }
  if (inherits(family, "family")) {
    stop(sprintf(paste0(
      "'family' must be %s, not a glm family object (%s); give the name as ",
      "a string"), family_choices(), family$family), call. = FALSE)
  }
  stop(sprintf("'family' must be %s, not %s", family_choices(),
               describe_value(family)), call. = FALSE)
}

# 0 is ridge regression, fitted as glmnet fits it.
check_alpha <- function(alpha) {
  if (!is.numeric(alpha) || length(alpha) != 1L || !is.finite(alpha) ||
      alpha < 0 || alpha > 1) {
    stop(sprintf(paste0(
      "'alpha' must be a single number with 0 <= alpha <= 1 (1 for the ",
      "lasso, 0 for ridge regression, between for the elastic net), not %s"),
      describe_value(alpha)), call. = FALSE)
  }
  as.double(alpha)
}

# One value per row, finite, not negative, with a positive sum. NULL stays
# NULL (equal weights).
check_weights <- function(weights, n) {
  if (is.null(weights)) return(NULL)
  if (!is.numeric(weights) || !is.null(dim(weights)) && NCOL(weights) != 1L) {
    stop(sprintf("'weights' must be a numeric vector, not %s",
                 describe_value(weights)), call. = FALSE)
  }
  weights <- as.double(weights)
  if (length(weights) != n) {
    stop(sprintf(paste0(
      "'weights' has %d values but 'x' has %d rows; give one weight per row"),
      length(weights), n), call. = FALSE)
  }
  check_finite(weights, "weights")
  if (any(weights < 0)) {
    first <- which(weights < 0)[1L]
    stop(sprintf(paste0(
      "'weights' has %d negative value%s (the first, %s, at row %d); ",
      "weights must be >= 0"), sum(weights < 0),
      plural(which(weights < 0)), format(weights[first]), first),
      call. = FALSE)
  }
  if (!(sum(weights) > 0)) {
    stop("'weights' are all zero; at least one row needs a positive weight",
         call. = FALSE)
  }
  weights
}

# One finite value per row (a one-column matrix is accepted). NULL stays
# NULL.
check_offset <- function(offset, n) {
  if (is.null(offset)) return(NULL)
  if (!is.numeric(offset) || (!is.null(dim(offset)) && NCOL(offset) != 1L)) {
    stop(sprintf("'offset' must be a numeric vector, not %s",
                 describe_value(offset)), call. = FALSE)
  }
  offset <- as.double(offset)
  if (length(offset) != n) {
    stop(sprintf(paste0(
      "'offset' has %d values but 'x' has %d rows; give one offset per row"),
      length(offset), n), call. = FALSE)
  }
  check_finite(offset, "offset")
  offset
}

# Columns to leave out: indices in 1..p, or column names. Returns sorted
# unique indices.
check_exclude <- function(exclude, names, named) {
  p <- length(names)
  if (is.null(exclude)) return(integer())
  if (is.function(exclude)) {
    stop(paste0(
      "'exclude' as a function is not supported; give the indices (or ",
      "names) of the columns to leave out"), call. = FALSE)
  }
  if (is.atomic(exclude) && length(exclude) == 0L) return(integer())
  if (is.character(exclude)) {
    if (!named) {
      stop("'exclude' gives column names but 'x' has none; give indices",
           call. = FALSE)
    }
    idx <- match(exclude, names)
    if (anyNA(idx)) {
      stop(sprintf("'exclude' names columns 'x' does not have: %s",
                   paste(sprintf("'%s'", exclude[is.na(idx)]),
                         collapse = ", ")), call. = FALSE)
    }
    return(sort(unique(idx)))
  }
  if (!is.numeric(exclude) || !is.null(dim(exclude)) ||
      any(!is.finite(exclude)) || any(exclude != round(exclude))) {
    stop(sprintf(paste0(
      "'exclude' must be column indices (whole numbers) or names, not %s"),
      describe_value(exclude)), call. = FALSE)
  }
  bad <- exclude < 1 | exclude > p
  if (any(bad)) {
    stop(sprintf(paste0(
      "'exclude' has index %s outside the columns of 'x' (1 to %d)"),
      format(exclude[bad][1L]), p), call. = FALSE)
  }
  sort(unique(as.integer(exclude)))
}

# Penalty factors as glmnet uses them: columns excluded by `exclude` or by
# an infinite factor are marked Inf, and the others are scaled to sum to p
# (the excluded ones counting as 1, as in glmnet, so that excluding a column
# does not change the penalty of the others).
check_penalty_factor <- function(penalty.factor, p, exclude) {
  if (!is.numeric(penalty.factor) || !is.null(dim(penalty.factor))) {
    stop(sprintf("'penalty.factor' must be a numeric vector, not %s",
                 describe_value(penalty.factor)), call. = FALSE)
  }
  if (length(penalty.factor) != p) {
    stop(sprintf(paste0(
      "'penalty.factor' has %d values but 'x' has %d columns; give one ",
      "factor per column"), length(penalty.factor), p), call. = FALSE)
  }
  pf <- as.double(penalty.factor)
  if (anyNA(pf) || any(pf < 0)) {
    first <- which(is.na(pf) | pf < 0)[1L]
    stop(sprintf(paste0(
      "'penalty.factor' must be >= 0 (Inf leaves a column out), but the ",
      "value for column %d is %s"), first, format(pf[first])), call. = FALSE)
  }
  excluded <- unique(c(exclude, which(pf == Inf)))
  if (length(excluded) > 1L) excluded <- sort(excluded)
  if (length(excluded) == p) {
    stop(paste0(
      "every column of 'x' is excluded (by 'exclude' or an infinite ",
      "'penalty.factor'); leave at least one in"), call. = FALSE)
  }
  pf[excluded] <- 1
  if (!any(pf[setdiff(seq_len(p), excluded)] > 0)) {
    stop(paste0(
      "every column left in has 'penalty.factor' 0, so nothing is ",
      "penalised; give at least one a positive factor"), call. = FALSE)
  }
  pf <- pf * p / sum(pf)
  pf[excluded] <- Inf
  pf
}

# Box constraints: length 1 (recycled) or p, lower <= 0 <= upper.
check_limits <- function(limits, p, arg) {
  lower <- arg == "lower.limits"
  if (!is.numeric(limits) || !is.null(dim(limits)) ||
      !(length(limits) %in% c(1L, p))) {
    stop(sprintf(
      "'%s' must be a single number or one number per column of 'x' (%d), not %s",
      arg, p, describe_value(limits)), call. = FALSE)
  }
  limits <- rep_len(as.double(limits), p)
  bad <- is.na(limits) | (if (lower) limits > 0 else limits < 0)
  if (any(bad)) {
    first <- which(bad)[1L]
    stop(sprintf(paste0(
      "'%s' must be %s (-Inf and Inf mean no limit), but the value for ",
      "column %d is %s"), arg, if (lower) "<= 0" else ">= 0", first,
      format(limits[first])), call. = FALSE)
  }
  limits
}

# A relative duality gap is computed in double precision: below about 1e-14
# its rounding error is as large as the gap, and no fit could certify it.
check_thresh <- function(thresh) {
  thresh <- check_fraction(thresh, "thresh")
  if (thresh < 1e-14) {
    stop(sprintf(paste0(
      "'thresh' is %s, below the 1e-14 that a relative duality gap computed ",
      "in double precision can certify; give a value of at least 1e-14 ",
      "(the default is 1e-7)"), format(thresh)), call. = FALSE)
  }
  thresh
}

# The generated sequence: more penalties than this are closer together than
# 0.1% of the penalty at glmnet's default range, and only cost time and
# memory.
check_nlambda <- function(nlambda) {
  nlambda <- check_count(nlambda, "nlambda")
  if (nlambda > 10000L) {
    stop(sprintf(paste0(
      "'nlambda' is %d, more penalties than the 10000 a generated sequence ",
      "may have (its neighbours would be closer than 0.1%%); give at most ",
      "10000, or give 'lambda' values where a finer grid is needed"),
      nlambda), call. = FALSE)
  }
  nlambda
}

check_maxit <- function(maxit) check_count(maxit, "maxit", min = 1L)

# dfmax and pmax: whole numbers >= 0, capped at what an integer holds.
check_limit_count <- function(x, arg) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x < 0 ||
      (is.finite(x) && x != round(x))) {
    stop(sprintf("'%s' must be a single whole number >= 0, not %s",
                 arg, describe_value(x)), call. = FALSE)
  }
  as.integer(min(x, .Machine$integer.max))
}

check_choice <- function(x, choices, arg) {
  if (is.character(x) && identical(x, choices)) return(choices[1L])
  if (!is.character(x) || length(x) != 1L || is.na(x) || !x %in% choices) {
    stop(sprintf("'%s' must be one of %s, not %s", arg,
                 paste(sprintf("\"%s\"", choices), collapse = ", "),
                 describe_value(x)), call. = FALSE)
  }
  x
}

`%||%` <- function(a, b) if (is.null(a)) b else a
