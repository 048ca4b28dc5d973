# Argument checks of the path and cross-validation functions, in the manner
# of checks.R: each names the argument, says what was wrong and what is
# expected.

# Penalties: one or more finite numbers, none negative.
check_lambda_values <- function(lambda, arg = "lambda") {
  if (!is.numeric(lambda) || length(lambda) == 0L || !is.null(dim(lambda))) {
    stop(sprintf("'%s' must be a vector of finite numbers >= 0, not %s",
                 arg, describe_value(lambda)), call. = FALSE)
  }
  bad <- !is.finite(lambda)
  if (any(bad)) {
    stop(sprintf(
      "'%s' has %d missing or infinite value%s (the first at position %d); penalties must be finite numbers >= 0",
      arg, sum(bad), plural(which(bad)), which(bad)[1L]), call. = FALSE)
  }
  bad <- lambda < 0
  if (any(bad)) {
    first <- which(bad)[1L]
    stop(sprintf(
      "'%s' has %d negative value%s (the first, %s, at position %d); penalties must be >= 0",
      arg, sum(bad), plural(which(bad)), format(lambda[first]), first),
      call. = FALSE)
  }
  invisible(lambda)
}

# A single whole number of at least `min`.
check_count <- function(x, arg, min = 1L) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x < min ||
      x > .Machine$integer.max || x != round(x)) {
    stop(sprintf("'%s' must be a single whole number >= %d, not %s",
                 arg, min, describe_value(x)), call. = FALSE)
  }
  invisible(x)
}

# The smallest penalty of a generated path as a fraction of the largest.
check_ratio <- function(x, arg = "lambda_min_ratio") {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x <= 0 || x >= 1) {
    stop(sprintf("'%s' must be a single number between 0 and 1 (exclusive), not %s",
                 arg, describe_value(x)), call. = FALSE)
  }
  invisible(x)
}
