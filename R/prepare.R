# From what users pass as x and y to what the path engine takes: a double
# matrix or a "dgCMatrix" with finite values on scales double precision can
# centre and standardise, unique column names, and a double response (0/1
# for the binomial family). Centring, scaling and the intercept are the
# engine's business.

# `x` as a double matrix or a "dgCMatrix". A data frame of numeric or
# logical columns becomes a matrix; other Matrix classes are converted to
# "dgCMatrix" with a message (sparse ones) or to a base matrix (dense
# ones). A bigmemory "big.matrix" stays as it is (see bigmatrix.R). `arg`
# names the argument in messages.
as_design <- function(x, arg = "x", quiet = FALSE) {
  scan_design(x, arg, quiet)$x
}

# as_design() and what its pass over the values learnt: `x`, and for a
# dense matrix or a big.matrix `columns`, each column's `min` and `max` and
# the two sums of the data fingerprint (NULL for a "dgCMatrix", whose pass
# reads only the non-zeros). A fit checks, scales and fingerprints x from
# this one pass.
scan_design <- function(x, arg = "x", quiet = FALSE) {
  if (is_big_matrix(x)) {
    x <- check_big_matrix(x, arg)
    return(list(x = x, columns = big_matrix_columns(x)))
  }
  if (is.data.frame(x)) {
    usable <- vapply(x, function(col) {
      (is.numeric(col) || is.logical(col)) && is.null(dim(col))
    }, logical(1))
    if (!all(usable)) {
      bad <- names(x)[!usable]
      kinds <- vapply(x[!usable], function(col) class(col)[1L], character(1))
      them <- if (length(bad) == 1L) "it" else "them"
      stop(sprintf(paste0(
        "'%s' is a data frame with %d non-numeric column%s: %s; ",
        "convert %s to numbers (for example with model.matrix()) or drop %s"),
        arg, length(bad), plural(bad),
        paste(sprintf("'%s' (%s)", bad, kinds), collapse = ", "), them, them),
        call. = FALSE)
    }
    x <- as.matrix(x)
  } else if (inherits(x, "Matrix")) {
    x <- as_dgc(x, arg, quiet)
  } else if (isS4(x)) {
    stop(sprintf(paste0(
      "'%s' must be a numeric matrix, a sparse \"dgCMatrix\" or a ",
      "big.matrix, not a %s object; convert it with as.matrix()"), arg,
      class(x)[1L]),
      call. = FALSE)
  }
  if (inherits(x, "dgCMatrix")) {
    check_sparse_design(x, arg)
    return(list(x = x, columns = NULL))
  }
  check_design_shape(x, arg)
  if (!is.double(x)) {
    check_finite(x, arg)
    storage.mode(x) <- "double"
  }
  columns <- dense_columns(x)
  # Infinite sums of finite values are possible, so only a non-finite
  # summary sends x to the check that finds (and names) what is wrong.
  if (!all(is.finite(columns))) check_finite(x, arg)
  list(x = x, columns = list(min = columns[1L, ], max = columns[2L, ],
                             fingerprint = columns[3:4, , drop = FALSE]))
}

# Per column of a double matrix: its smallest and largest value and the
# two fingerprint sums, from one native pass.
dense_columns <- function(x) {
  .External(`_kovra_dense_columns`, x, fingerprint_weights(nrow(x)))
}

# Matrix objects: sparse ones become "dgCMatrix" (the one sparse layout the
# engine reads), dense ones a base matrix.
as_dgc <- function(x, arg, quiet) {
  if (inherits(x, "dgCMatrix")) return(x)
  from <- class(x)[1L]
  if (!methods::is(x, "sparseMatrix")) return(as.matrix(x))
  converted <- tryCatch(
    methods::as(methods::as(methods::as(x, "CsparseMatrix"), "generalMatrix"),
                "dMatrix"),
    error = function(e) {
      stop(sprintf(paste0(
        "'%s' is a sparse matrix of class \"%s\" that cannot be converted ",
        "to \"dgCMatrix\" (%s); convert it yourself"),
        arg, from, conditionMessage(e)), call. = FALSE)
    })
  if (!quiet) {
    message(sprintf("'%s' converted from \"%s\" to \"dgCMatrix\"", arg, from))
  }
  converted
}

check_sparse_design <- function(x, arg) {
  if (nrow(x) < 1L || ncol(x) < 1L) {
    stop(sprintf("'%s' has %d rows and %d columns; it needs at least one of each",
                 arg, nrow(x), ncol(x)), call. = FALSE)
  }
  v <- x@x
  if (length(v) > 0L && !all(is.finite(c(min(v), max(v))))) {
    k <- which(!is.finite(v))
    first <- k[1L]
    col <- findInterval(first - 1L, x@p, rightmost.closed = FALSE)
    stop(sprintf(paste0(
      "'%s' has %d missing or infinite value%s (the first at row %d, ",
      "column %d); remove or impute them before fitting"),
      arg, length(k), plural(k), x@i[first] + 1L, col), call. = FALSE)
  }
}

# Column names for the coefficients. Missing ones become V1, V2, ... as in
# glmnet; empty, NA or duplicated ones are made unique with a message that
# says which, so that no two coefficients share a name and predict() can
# match new data by name. Returns the names and whether the user gave any.
design_names <- function(x, arg = "x", quiet = FALSE) {
  given <- colnames(x)
  p <- ncol(x)
  if (is.null(given)) {
    return(list(names = paste0("V", seq_len(p)), named = FALSE))
  }
  names <- given
  notes <- character()
  blank <- is.na(names) | names == ""
  if (any(blank)) {
    names[blank] <- paste0("V", which(blank))
    notes <- c(notes, sprintf("empty or NA name%s at column%s %s became %s",
                              plural(which(blank)), plural(which(blank)),
                              paste(which(blank), collapse = ", "),
                              paste(sprintf("'%s'", names[blank]),
                                    collapse = ", ")))
  }
  if (anyDuplicated(names)) {
    fixed <- make.unique(names, sep = ".")
    changed <- which(fixed != names)
    # make.unique() can still collide with a name given later on: repeat
    # until it settles.
    while (anyDuplicated(fixed)) fixed <- make.unique(fixed, sep = ".")
    changed <- which(fixed != names)
    notes <- c(notes, sprintf("duplicated name%s at column%s %s became %s",
                              plural(changed), plural(changed),
                              paste(changed, collapse = ", "),
                              paste(sprintf("'%s'", fixed[changed]),
                                    collapse = ", ")))
    names <- fixed
  }
  if (length(notes) > 0L && !quiet) {
    message(sprintf("column names of '%s' made unique: %s", arg,
                    paste(notes, collapse = "; ")))
  }
  list(names = names, named = TRUE)
}

# Columns whose values double precision cannot centre and standardise:
# squares of values above 1e150 overflow, and the spread of a column whose
# values lie below about 1e-150 underflows to 0, which would make it look
# constant. Either way the engine would silently give the column a zero
# coefficient (or none at all), so they are refused here, by name. The
# spread is computed after dividing by the largest absolute value, so that
# computing it cannot overflow or underflow itself.
check_column_scales <- function(x, names, arg = "x", columns = NULL) {
  stats <- column_extremes(x, columns)
  big <- stats$max_abs > 1e150
  if (any(big)) {
    stop(sprintf(paste0(
      "column%s %s of '%s' %s values as large as %s, too large to centre and ",
      "scale in double precision (the limit is 1e150); rescale %s first"),
      plural(which(big)), quote_names(names[big]), arg,
      if (sum(big) == 1L) "has" else "have",
      format(max(stats$max_abs[big]), digits = 3L),
      if (sum(big) == 1L) "it" else "them"), call. = FALSE)
  }
  small <- !stats$constant & stats$max_abs < 1e-100
  if (any(small)) {
    spread <- vapply(which(small), function(j) {
      v <- column(x, j) / stats$max_abs[j]
      stats$max_abs[j] * sqrt(mean((v - mean(v))^2))
    }, double(1))
    tiny <- which(small)[spread < 1e-150]
    if (length(tiny) > 0L) {
      stop(sprintf(paste0(
        "column%s %s of '%s' %s a spread below 1e-150, too small to ",
        "standardise in double precision; rescale %s first"),
        plural(tiny), quote_names(names[tiny]), arg,
        if (length(tiny) == 1L) "has" else "have",
        if (length(tiny) == 1L) "it" else "them"), call. = FALSE)
    }
  }
  invisible(stats$constant)
}

# Per column: the largest absolute value and whether all values are equal,
# from the `columns` of scan_design() when given.
column_extremes <- function(x, columns = NULL) {
  # One native pass: apply() would first copy a dense matrix, and grouping
  # a sparse one's values by column allocates several copies of them. A
  # big.matrix had its pass when it was checked.
  if (is.null(columns) && is_big_matrix(x)) columns <- big_matrix_columns(x)
  if (!is.null(columns)) {
    lo <- columns$min
    hi <- columns$max
  } else {
    ends <- .External(`_kovra_column_ranges`, x)
    lo <- ends[1L, ]
    hi <- ends[2L, ]
  }
  list(max_abs = pmax(abs(hi), abs(lo)), constant = hi == lo)
}

column <- function(x, j) {
  if (inherits(x, "dgCMatrix")) as.vector(x[, j]) else x[, j]
}

quote_names <- function(names, max = 5L) {
  shown <- sprintf("'%s'", utils::head(names, max))
  if (length(names) > max) {
    shown <- c(shown, sprintf("and %d more", length(names) - max))
  }
  paste(shown, collapse = ", ")
}

# The response for the engine, as its family reads it (families.R): doubles
# for the gaussian family, counts or rates >= 0 for the poisson family, 0/1
# for the binomial family, where y may be 0/1 numbers, logical, or a factor
# or character vector with two classes (the second level is the event, as
# in glmnet). Returns the coded response and the class names.
prepare_response <- function(y, n, family, weights) {
  if (family == "multinomial") return(multinomial_response(y, n, weights))
  if (isTRUE(kovra_family(family)$matrix_response)) {
    return(kovra_family(family)$response(y, n, weights))
  }
  if (is.matrix(y) && ncol(y) == 1L) y <- drop(y)
  if (!is.null(dim(y))) {
    stop(sprintf(paste0(
      "'y' must be a vector with one value per row of 'x', not %s%s"),
      describe_type(y),
      if (family == "binomial") paste0(
        " (a matrix of class counts is not supported: give one row per ",
        "observation, or the classes with 'weights')") else ""),
      call. = FALSE)
  }
  kovra_family(family)$response(y, n, weights)
}

binomial_response <- function(y, n, weights) {
  if (!(is.numeric(y) || is.logical(y) || is.factor(y) || is.character(y))) {
    stop(sprintf(paste0(
      "'y' must be 0/1 numbers, logical, or a factor or character vector ",
      "with two classes, not %s"), describe_type(y)), call. = FALSE)
  }
  check_response_length(y, n)
  missing <- is.na(y)
  if (is.numeric(y)) missing <- !is.finite(y)
  if (any(missing)) {
    stop(sprintf(paste0(
      "'y' has %d missing value%s (the first at position %d); remove them ",
      "before fitting"), sum(missing), plural(which(missing)),
      which(missing)[1L]), call. = FALSE)
  }
  classes <- if (is.factor(y)) levels(y) else as.character(sort(unique(y)))
  if (length(classes) > 2L) {
    stop(sprintf(paste0(
      "'y' has %d classes (%s) but family = \"binomial\" needs two%s"),
      length(classes), quote_names(classes),
      if (is.factor(y) && length(unique(y)) <= 2L)
        "; drop the unused levels with droplevels()" else ""),
      call. = FALSE)
  }
  event <- if (is.factor(y)) as.integer(y) == 2L else
    as.character(y) == classes[2L]
  if (length(classes) == 2L) {
    w <- if (is.null(weights)) rep(1, n) else weights
    if (!(sum(w[event]) > 0) || !(sum(w[!event]) > 0)) {
      classes <- classes[c(sum(w[!event]) > 0, sum(w[event]) > 0)]
    }
  }
  if (length(classes) < 2L) {
    stop(sprintf(paste0(
      "'y' has only one class (%s)%s; family = \"binomial\" needs ",
      "observations of two classes"), quote_names(classes),
      if (!is.null(weights)) " among the rows with positive weight" else ""),
      call. = FALSE)
  }
  list(y = as.double(event), classnames = classes)
}

check_response_length <- function(y, n) {
  if (length(y) != n) {
    stop(sprintf(paste0(
      "'y' has %d values but 'x' has %d rows; give one response value per ",
      "row of 'x'"), length(y), n), call. = FALSE)
  }
}

# Labels for columns indexed by penalty: s0, s1, ... as in glmnet.
step_names <- function(k) paste0("s", seq_len(k) - 1L)

plural <- function(x) if (length(x) == 1L) "" else "s"
