# Argument checks shared by the exported functions. Each stops with a message
# that names the argument, says what was wrong and what is expected; the
# native routines then receive only values they accept.

# `X` must be a numeric (or integer or logical) matrix with at least one row
# and one column and only finite values.
check_design <- function(X, arg = "X") {
  check_design_shape(X, arg)
  check_finite(X, arg)
  invisible(X)
}

# All of check_design() but the values' finiteness, for callers that learn
# of it from a pass they make anyway.
check_design_shape <- function(X, arg = "X") {
  if (!is.matrix(X)) {
    stop(sprintf("'%s' must be a numeric matrix, not %s; convert it with as.matrix()",
                 arg, describe_type(X)), call. = FALSE)
  }
  if (!(is.double(X) || is.integer(X) || is.logical(X))) {
    stop(sprintf("'%s' must be a numeric matrix, not %s",
                 arg, describe_type(X)), call. = FALSE)
  }
  if (nrow(X) < 1L || ncol(X) < 1L) {
    stop(sprintf("'%s' has %d rows and %d columns; it needs at least one of each",
                 arg, nrow(X), ncol(X)), call. = FALSE)
  }
  invisible(X)
}

# `y` must be numeric with one finite value per row of the design.
check_response <- function(y, n, arg = "y") {
  column <- is.null(dim(y)) || (length(dim(y)) == 2L && ncol(y) == 1L)
  if (!(is.double(y) || is.integer(y) || is.logical(y)) || !column) {
    stop(sprintf("'%s' must be a numeric vector, not %s", arg, describe_type(y)),
         call. = FALSE)
  }
  if (length(y) != n) {
    stop(sprintf("'%s' has %d values but 'X' has %d rows; give one response value per row of 'X'",
                 arg, length(y), n), call. = FALSE)
  }
  check_finite(y, arg)
  invisible(y)
}

# The fit forms X'X, X'y and squared residuals in double precision. A column
# of X, or a y, with values beyond 1e150 overflows them, and a non-zero
# column whose values all lie below 1e-150 underflows them (its curvature
# reads as 0, its coefficient as anything): each is refused by name rather
# than answered with a fit that means nothing. Integer and logical values
# always fit.
check_magnitudes <- function(X, y, arg = "X") {
  if (is.double(X)) {
    top <- column_extremes(X)$max_abs
    refuse_magnitudes(which(top > 1e150), top, arg, "values as large as",
                      "large", "1e150", "divide", "larger")
    refuse_magnitudes(which(top > 0 & top < 1e-150), top, arg,
                      "no value larger than", "small", "1e-150", "multiply",
                      "smaller")
  }
  if (is.double(y) && length(y) > 0L && max(abs(range(y))) > 1e150) {
    stop(sprintf(paste0(
      "'y' has values as large as %s, too large for double precision to ",
      "hold their squares (the limit is 1e150); divide 'y' and 'lambda' by ",
      "a constant (the coefficients are then that constant times smaller)"),
      format(max(abs(range(y))), digits = 3L)), call. = FALSE)
  }
  invisible()
}

# Refuses the columns `bad` of `arg`, whose largest absolute values `top`
# lie beyond what double precision can square, saying how to rescale them.
refuse_magnitudes <- function(bad, top, arg, values, size, limit, verb,
                              coefficient) {
  if (length(bad) == 0L) return(invisible())
  one <- length(bad) == 1L
  stop(sprintf(paste0(
    "column%s %s of '%s' %s %s %s, too %s for double precision to hold ",
    "their squares (the limit is %s); %s %s by a constant (%s then that ",
    "constant times %s)"),
    plural(bad), paste(bad, collapse = ", "), arg,
    if (one) "has" else "have", values, format(max(top[bad]), digits = 3L),
    size, limit, verb, if (one) "it" else "them",
    if (one) "its coefficient is" else "their coefficients are",
    coefficient), call. = FALSE)
}

check_finite <- function(x, arg) {
  # min() and max() pass over x without copying it (range() copies) and
  # propagate NA and NaN; only data that hold a non-finite value pay for
  # locating it.
  if (length(x) == 0L || all(is.finite(c(min(x), max(x))))) {
    return(invisible())
  }
  bad <- !is.finite(x)
  if (any(bad)) {
    first <- which(bad)[1L]
    where <- if (is.matrix(x)) {
      sprintf("row %d, column %d", (first - 1L) %% nrow(x) + 1L,
              (first - 1L) %/% nrow(x) + 1L)
    } else {
      sprintf("position %d", first)
    }
    stop(sprintf("'%s' has %d missing or infinite value%s (the first at %s); remove or impute them before fitting",
                 arg, sum(bad), if (sum(bad) == 1L) "" else "s", where),
         call. = FALSE)
  }
}

# A single number that is finite and not negative.
check_lambda <- function(lambda, arg = "lambda") {
  if (!is.numeric(lambda) || length(lambda) != 1L || !is.finite(lambda) ||
      lambda < 0) {
    stop(sprintf("'%s' must be a single finite number >= 0, not %s",
                 arg, describe_value(lambda)), call. = FALSE)
  }
  invisible(lambda)
}

check_max_iter <- function(max_iter) {
  if (!is.numeric(max_iter) || length(max_iter) != 1L || is.na(max_iter) ||
      max_iter < 1 || max_iter > .Machine$integer.max ||
      max_iter != round(max_iter)) {
    stop(sprintf("'max_iter' must be a single whole number between 1 and %d, not %s",
                 .Machine$integer.max, describe_value(max_iter)), call. = FALSE)
  }
  invisible(max_iter)
}

# A relative tolerance: at 1 or more a fit would accept a change as large
# as the coefficients themselves and stop almost at once.
check_tol <- function(tol) {
  if (!is.numeric(tol) || length(tol) != 1L || is.na(tol) || tol <= 0 ||
      tol >= 1) {
    stop(sprintf("'tol' must be a single number in (0, 1), such as 1e-7, not %s",
                 describe_value(tol)), call. = FALSE)
  }
  invisible(tol)
}

check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    stop(sprintf("'%s' must be TRUE or FALSE, not %s", arg, describe_value(x)),
         call. = FALSE)
  }
  invisible(x)
}

describe_type <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.data.frame(x)) return("a data frame")
  if (is.function(x)) return("a function")
  if (is.environment(x)) return("an environment")
  if (typeof(x) == "externalptr") return("an external pointer")
  if (is.object(x)) {
    return(sprintf("an object of class \"%s\"", class(x)[1L]))
  }
  if (is.list(x)) return("a list")
  shape <- if (is.matrix(x)) "matrix" else "vector"
  with_article(sprintf("%s %s", typeof(x), shape))
}

with_article <- function(words) {
  paste(if (grepl("^[aeiou]", words)) "an" else "a", words)
}

describe_value <- function(x) {
  if (is.atomic(x) && length(x) == 1L) {
    return(if (is.character(x)) sprintf("\"%s\"", x) else format(x))
  }
  if (is.atomic(x) && !is.null(x)) {
    return(sprintf("%s of length %d", describe_type(x), length(x)))
  }
  describe_type(x)
}
