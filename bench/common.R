# Helpers shared by the benchmark tables: the native harness, timing,
# test problems and printing.

# ---- the native harness -------------------------------------------------

# Builds bench/native/harness.c with R CMD SHLIB into `dir` and loads it. It
# links against R's BLAS by soname, so it uses whichever BLAS this R process
# loaded: the one being benchmarked.
load_harness <- function(dir) {
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  file.copy(file.path(bench_dir, "native", "harness.c"), dir, overwrite = TRUE)
  writeLines("PKG_LIBS = $(BLAS_LIBS) $(FLIBS)", file.path(dir, "Makevars"))
  so <- file.path(dir, paste0("harness", .Platform$dynlib.ext))
  log <- file.path(dir, "shlib.log")
  status <- withr_dir(dir, system2(file.path(R.home("bin"), "R"),
                                   c("CMD", "SHLIB", "-o", basename(so), "harness.c"),
                                   stdout = log, stderr = log))
  if (status != 0) {
    cat(readLines(log), sep = "\n")
    stop("could not build the benchmark harness", call. = FALSE)
  }
  dll <- dyn.load(so)
  syms <- c("bench_matrix", "bench_gemv_pair", "bench_stream", "bench_empty",
            "bench_core_fit")
  structure(lapply(syms, getNativeSymbolInfo, PACKAGE = dll), names = syms)
}

withr_dir <- function(dir, code) {
  old <- setwd(dir)
  on.exit(setwd(old))
  force(code)
}

# ---- timing ---------------------------------------------------------------

now <- function() as.numeric(bench::hires_time())

# Seconds taken by one evaluation of `f()`.
time_once <- function(f) {
  start <- now()
  f()
  now() - start
}

# Median seconds over `reps` evaluations.
time_median <- function(f, reps) {
  stats::median(vapply(seq_len(reps), function(i) time_once(f), numeric(1)))
}

# Median seconds per call of a fast expression, from bench::mark, for each
# of `times` separate marks (their medians can differ: a call that allocates
# costs more or less with the state of R's heap).
mark_median <- function(expr_fun, min_time = 0.3, times = 3L) {
  for (i in 1:200) expr_fun()  # warm up caches and lazily set-up state
  vapply(seq_len(times), function(i) {
    m <- bench::mark(expr_fun(), min_time = min_time, check = FALSE,
                     filter_gc = TRUE, memory = FALSE, time_unit = "s")
    as.numeric(m$median)
  }, 0)
}

# ---- problems ---------------------------------------------------------------

# Gaussian columns, independent (rho = 0) or AR(1) along the column index with
# correlation rho between neighbours; a sparse truth of 20 coefficients spread
# over the columns; unit noise. Seeded, so every run sees the same data.
synthetic_problem <- function(n, p, rho, seed = 20240501L) {
  set.seed(seed)
  X <- matrix(stats::rnorm(n * p), n, p)
  if (rho > 0) {
    a <- sqrt(1 - rho^2)
    for (j in 2:p) X[, j] <- rho * X[, j - 1] + a * X[, j]
  }
  truth <- numeric(p)
  support <- unique(round(seq(1, p, length.out = min(20, p))))
  truth[support] <- rep_len(c(2, -1.5, 1, -0.5), length(support))
  y <- drop(X %*% truth) + stats::rnorm(n)
  list(X = X, y = y)
}

# Boston housing (MASS, shipped with R): median value on the 13 predictors and
# their pairwise interactions, standardised; y centred. The interactions make
# the columns strongly correlated, as real expanded designs are.
boston_problem <- function() {
  env <- new.env()
  utils::data("Boston", package = "MASS", envir = env)
  data <- env$Boston
  X <- stats::model.matrix(medv ~ .^2, data)[, -1]
  X <- scale(X)
  attr(X, "scaled:center") <- NULL
  attr(X, "scaled:scale") <- NULL
  list(X = X, y = data$medv - mean(data$medv))
}

lasso_objective <- function(X, y, beta, lambda) {
  r <- y - drop(X %*% beta)
  sum(r * r) / (2 * nrow(X)) + lambda * sum(abs(beta))
}

lambda_max <- function(X, y) max(abs(crossprod(X, y))) / nrow(X)

# ---- printing -----------------------------------------------------------------

table_title <- function(title, note = NULL) {
  cat("\n", title, "\n", strrep("-", nchar(title)), "\n", sep = "")
  if (!is.null(note)) cat(strwrap(note, width = 78), sep = "\n")
}

print_table <- function(df, file = NULL) {
  print(df, row.names = FALSE, right = TRUE)
  if (!is.null(file)) utils::write.csv(df, file, row.names = FALSE)
  invisible(df)
}

ms <- function(seconds) sprintf("%.3f", seconds * 1e3)
us <- function(seconds) sprintf("%.2f", seconds * 1e6)
ratio <- function(x) sprintf("%.2f", x)
