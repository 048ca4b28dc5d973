# bigmemory's "big.matrix" as a design. The engine reads its values where
# bigmemory keeps them (memory, shared memory or a memory-mapped file), so
# nothing here may bring the whole matrix into R: the checks that read a
# dense matrix in R are one native pass over the columns instead, and
# predictions are native products that read only the columns with a
# non-zero coefficient.

is_big_matrix <- function(x) isS4(x) && inherits(x, "big.matrix")

# A big.matrix checked as as_design() checks a matrix: a live pointer to
# doubles in one block, a backing file (if any) that still holds them, and
# finite values. One pass over the columns also gives their ranges and
# sums, kept with the object for check_column_scales() and the fingerprint
# of the fit, so that neither reads the data again.
check_big_matrix <- function(x, arg = "x") {
  if (!requireNamespace("bigmemory", quietly = TRUE)) {
    stop(sprintf(paste0(
      "'%s' is a big.matrix but package 'bigmemory' is not installed; ",
      "install it to fit on a big.matrix"), arg), call. = FALSE)
  }
  # The pointer and layout first: bigmemory's own functions would follow a
  # dead pointer.
  dims <- tryCatch(.External(`_kovra_big_matrix_check`, x, arg),
                   error = function(e) stop_big_matrix(conditionMessage(e)))
  check_backing_file(x, dims, arg)
  scan <- .External(`_kovra_big_matrix_scan`, x, arg)
  if (scan$bad > 0) {
    stop(sprintf(paste0(
      "'%s' has %.0f missing or infinite value%s (the first at row %d, ",
      "column %d); remove or impute them before fitting"),
      arg, scan$bad, if (scan$bad == 1) "" else "s", scan$first_row,
      scan$first_col), call. = FALSE)
  }
  attr(x, "kovra_columns") <- scan[c("min", "max", "sum", "fingerprint")]
  x
}

# A file-backed matrix is mapped from its file; a file cut short after the
# mapping would end the R session at the first read beyond its new end, so
# its size is compared with what the matrix says it holds. (A file that is
# gone is still mapped and readable.)
check_backing_file <- function(x, dims, arg) {
  if (!bigmemory::is.filebacked(x)) return(invisible())
  desc <- bigmemory::describe(x)@description
  file <- file.path(sub("/+$", "", desc$dirname), desc$filename)
  size <- file.size(file)
  need <- dims[["total_rows"]] * dims[["total_cols"]] * 8
  if (!is.na(size) && size < need) {
    stop_big_matrix(sprintf(paste0(
      "the backing file of '%s' (%s) holds %.0f bytes but its %.0f x %.0f ",
      "doubles need %.0f: the file was cut short after the matrix was ",
      "attached; restore the file or create the big.matrix again"),
      arg, file, size, dims[["total_rows"]], dims[["total_cols"]], need))
  }
  invisible()
}

# A big.matrix that cannot be read in place: an error of its own class.
stop_big_matrix <- function(message) {
  stop(errorCondition(message, class = "kovra_bad_big_matrix"))
}

# The column summaries check_big_matrix() kept, or a new pass for a
# big.matrix that did not go through it.
big_matrix_columns <- function(x) {
  kept <- attr(x, "kovra_columns", exact = TRUE)
  if (!is.null(kept)) return(kept)
  attr(check_big_matrix(x), "kovra_columns", exact = TRUE)
}

# x[rows, cols] %*% beta for a dense beta with one row per column used,
# natively; NULL rows or cols for all of them.
big_matrix_product <- function(x, rows, cols, beta) {
  beta <- as.matrix(beta)
  storage.mode(beta) <- "double"
  .External(`_kovra_big_matrix_product`, x,
            if (!is.null(rows)) as.integer(rows),
            if (!is.null(cols)) as.integer(cols), beta)
}
