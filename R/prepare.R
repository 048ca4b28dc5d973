# From user data to the centred and scaled matrices that a session is loaded
# with, and from coefficients on that scale back to the user's.
#
# The native solver knows nothing of intercepts or scales, so both live here:
# with an intercept, X and y are centred; with standardisation, each column
# of X is divided by its standard deviation (1/n form, as glmnet uses). A
# column whose values are all equal is set to zero after this, so its
# coefficient is always 0; glmnet does the same, with or without an
# intercept.

# `X` as a double matrix, accepting a data frame whose columns are all
# numeric or logical. `arg` names the argument in messages.
as_design_matrix <- function(X, arg = "X") {
  if (is.data.frame(X)) {
    usable <- vapply(X, function(col) {
      (is.numeric(col) || is.logical(col)) && is.null(dim(col))
    }, logical(1))
    if (!all(usable)) {
      bad <- names(X)[!usable]
      kinds <- vapply(X[!usable], function(col) class(col)[1L], character(1))
      stop(sprintf(paste0(
        "'%s' is a data frame with %d non-numeric column%s: %s; ",
        "convert %s to numbers (for example with model.matrix()) or drop %s"),
        arg, length(bad), plural(bad),
        paste(sprintf("'%s' (%s)", bad, kinds), collapse = ", "),
        if (length(bad) == 1L) "it" else "them",
        if (length(bad) == 1L) "it" else "them"), call. = FALSE)
    }
    X <- as.matrix(X)
  } else if (isS4(X)) {
    stop(sprintf(
      "'%s' must be a numeric matrix, not a %s object; convert it with as.matrix()",
      arg, class(X)[1L]), call. = FALSE)
  }
  check_design(X, arg)
  if (!is.double(X)) storage.mode(X) <- "double"
  X
}

# The column names of a design, inventing V1, V2, ... where there are none.
design_names <- function(X) {
  names <- colnames(X)
  if (is.null(names)) names <- paste0("V", seq_len(ncol(X)))
  names
}

# Centre and scale X and y for the solver. Returns the prepared `x` and `y`
# and what is needed to map coefficients back: the centres and scales of
# the columns, the centre of y and which columns are constant.
prepare_data <- function(X, y, intercept, standardize) {
  n <- nrow(X)
  p <- ncol(X)
  constant <- constant_columns(X)
  means <- colMeans(X)
  x_center <- if (intercept) means else numeric(p)
  x_scale <- rep(1, p)
  # Each whole-matrix operation below allocates a copy of X, which on a
  # large design costs more than a good part of the path: only the ones
  # the settings need are made (subtracting 0 or dividing by 1 changes
  # no value).
  centred <- if (intercept || standardize) X - rep(means, each = n)
  if (standardize) {
    sds <- sqrt(colMeans(centred^2))
    # A tiny positive spread can underflow to 0; such a column carries no
    # information the solver could use, so it is treated as constant.
    constant <- constant | !(sds > 0)
    x_scale[!constant] <- sds[!constant]
  }
  x <- if (intercept) centred else X
  rm(centred)
  if (standardize) x <- x / rep(x_scale, each = n)
  if (any(constant)) x[, constant] <- 0
  # min() and max() rather than range(), which copies its argument whole.
  if (!all(is.finite(c(min(x), max(x))))) {
    stop("'X' has values too large to centre and scale in double precision; ",
         "rescale its columns first", call. = FALSE)
  }
  y_center <- if (intercept) mean(y) else 0
  y <- y - y_center
  list(x = x, y = y, x_center = x_center, x_scale = x_scale,
       y_center = y_center, constant = unname(constant),
       null_dev = sum(y^2))
}

# Which columns hold one value only, compared exactly, a column at a time
# (a comparison of the whole matrix would need two copies of it).
constant_columns <- function(X) {
  first <- X[1L, ]
  vapply(seq_len(ncol(X)), function(j) all(X[, j] == first[j]), logical(1))
}

# The smallest penalty at which every coefficient is zero, on prepared data:
# beta = 0 is optimal exactly when lambda >= max_j |x_j' y| / n.
path_lambda_max <- function(prep) {
  max(abs(crossprod(prep$x, prep$y))) / nrow(prep$x)
}

# `nlambda` penalties from lambda_max down to ratio * lambda_max, evenly
# spaced on the log scale.
lambda_sequence <- function(lmax, nlambda, ratio) {
  if (nlambda == 1L) return(lmax)
  lambda <- exp(seq(log(lmax), log(lmax * ratio), length.out = nlambda))
  lambda[1L] <- lmax
  lambda
}

# Coefficients fitted on the prepared scale (a p x k matrix), taken back to
# the scale of the data: the slopes and the intercepts.
unscale_coefficients <- function(b, prep) {
  beta <- b / prep$x_scale
  a0 <- prep$y_center - drop(crossprod(prep$x_center, beta))
  list(beta = beta, a0 = a0)
}

# Labels for columns indexed by penalty.
lambda_labels <- function(lambda) as.character(signif(lambda, 4L))

plural <- function(x) if (length(x) == 1L) "" else "s"
