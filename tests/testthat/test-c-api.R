# kovra's C API as another package sees it. apiclient/ is a tiny package with
# `LinkingTo: kovra` whose C and C++ code includes the installed header
# kovra.h and calls every registered function. It is built once, from a copy,
# into a temporary library; what it gets back is compared with base R, with
# hand-worked values and with kovra's own R functions.

r_cmd <- file.path(R.home("bin"), "R")

# Evaluates `code` with the environment variables `vars` set, then puts the
# old values back.
with_envvars <- function(vars, code) {
  old <- Sys.getenv(names(vars), unset = NA, names = TRUE)
  do.call(Sys.setenv, as.list(vars))
  on.exit({
    was_set <- !is.na(old)
    if (any(was_set)) do.call(Sys.setenv, as.list(old[was_set]))
    Sys.unsetenv(names(old)[!was_set])
  })
  force(code)
}

# Whether the compiler R would use for `var` ("CC", "CXX") can be found.
has_compiler <- function(var) {
  command <- suppressWarnings(
    system2(r_cmd, c("CMD", "config", var), stdout = TRUE, stderr = TRUE)
  )
  program <- strsplit(trimws(command[1]), "[[:space:]]+")[[1]][1]
  !is.na(program) && nzchar(Sys.which(program))
}

# Installs the client into a new temporary library and loads it; returns its
# namespace. The test tree may be read-only (R CMD check), so the build runs
# on a copy, which also keeps objects out of the tree.
install_client <- function() {
  src <- tempfile("apiclient-src-")
  lib <- tempfile("apiclient-lib-")
  dir.create(src)
  dir.create(lib)
  file.copy(test_path("apiclient"), src, recursive = TRUE)
  # The subprocess must find the kovra under test, which R CMD check
  # installs in a library of its own, and must not read the startup file
  # R CMD check names in R_TESTS, which is not in its working directory.
  env <- c(R_LIBS = paste(c(lib, .libPaths()), collapse = .Platform$path.sep),
           R_TESTS = "")
  log <- with_envvars(env, suppressWarnings(system2(
    r_cmd,
    c("CMD", "INSTALL", "--no-multiarch", paste0("--library=", shQuote(lib)),
      shQuote(file.path(src, "apiclient"))),
    stdout = TRUE, stderr = TRUE
  )))
  status <- attr(log, "status")
  if (!is.null(status) && status != 0L) {
    stop("R CMD INSTALL of the client package failed:\n",
         paste(utils::tail(log, 40L), collapse = "\n"), call. = FALSE)
  }
  client_name <- "apiclient"
  asNamespace(loadNamespace(client_name, lib.loc = lib))
}

# The client's namespace, built on first use; later calls reuse it, or
# repeat the skip or failure of the first.
client <- local({
  state <- NULL
  function() {
    skip_on_cran()
    if (is.null(state)) {
      state <<- if (length(find.package("kovra", .libPaths(), quiet = TRUE)) == 0L) {
        list(skip = "kovra is not installed in a library; the client links against an installed kovra")
      } else if (!has_compiler("CC") || !has_compiler("CXX")) {
        list(skip = "no C and C++ compiler to build the client package")
      } else {
        tryCatch(list(ns = install_client()),
                 error = function(e) list(error = conditionMessage(e)))
      }
    }
    if (!is.null(state$skip)) skip(state$skip)
    if (!is.null(state$error)) stop(state$error, call. = FALSE)
    state$ns
  }
})

test_that("the matrix kernels compute A x and A'x for every shape, empty included", {
  api <- client()
  set.seed(1)
  for (size in list(c(0, 0), c(0, 3), c(2, 0), c(1, 1), c(1, 4), c(5, 1),
                    c(4, 3))) {
    m <- size[1]
    n <- size[2]
    A <- matrix(rnorm(m * n), m, n)
    x <- rnorm(n)
    u <- rnorm(m)
    shape <- sprintf("%d x %d", m, n)
    # One NaN past the end of each output: nothing may be written there.
    y <- api$gemv(A, x, rep(NaN, m + 1))
    expect_equal(y[seq_len(m)], drop(A %*% x), info = shape)
    expect_identical(y[m + 1], NaN, info = shape)
    z <- api$gemv_t(A, u, rep(NaN, n + 1))
    expect_equal(z[seq_len(n)], drop(crossprod(A, u)), info = shape)
    expect_identical(z[n + 1], NaN, info = shape)
  }
})

test_that("the vector kernels match base R, lengths 0 and 1 included", {
  api <- client()
  set.seed(2)
  for (n in c(0, 1, 2, 7)) {
    x <- rnorm(n)
    y <- rnorm(n)
    length_n <- sprintf("n = %d", n)
    expect_equal(api$axpy(-1.5, x, c(y, NaN), n = n), c(x * -1.5 + y, NaN),
                 info = length_n)
    expect_equal(api$scal(3, c(x, NaN), n = n), c(x * 3, NaN), info = length_n)
    expect_equal(api$dot(x, y), sum(x * y), info = length_n)
    expect_equal(api$nrm2(x), sqrt(sum(x^2)), info = length_n)
  }
})

test_that("kernels given a size of zero or below write nothing, or zeros for an empty sum", {
  api <- client()
  A <- matrix(1, 2, 3)
  for (k in c(0L, -1L)) {
    size <- sprintf("size %d", k)
    expect_identical(api$gemv(A, c(1, 1, 1), c(NaN, NaN), m = k), c(NaN, NaN),
                     info = size)
    expect_identical(api$gemv(A, 1, c(NaN, NaN, NaN), n = k), c(0, 0, NaN),
                     info = size)
    expect_identical(api$gemv_t(A, c(1, 1), rep(NaN, 3), n = k), rep(NaN, 3),
                     info = size)
    expect_identical(api$gemv_t(A, 1, rep(NaN, 4), m = k), c(0, 0, 0, NaN),
                     info = size)
    expect_identical(api$axpy(2, 1, NaN, n = k), NaN, info = size)
    expect_identical(api$scal(2, NaN, n = k), NaN, info = size)
    expect_identical(api$soft_threshold(3, 1, out = NaN, n = k), NaN,
                     info = size)
    # +0.0, not -0.0, and the arrays are not read.
    expect_identical(1 / api$dot(NaN, NaN, n = k), Inf, info = size)
    expect_identical(1 / api$nrm2(NaN, n = k), Inf, info = size)
  }
})

test_that("soft-thresholding takes its length last and works in place", {
  api <- client()
  x <- c(3, -3, 1, -1, 0.5, -0, NaN, Inf, -Inf)
  shrunk <- c(2, -2, 0, 0, 0, 0, 0, Inf, -Inf)
  out <- api$soft_threshold(x, 1, out = rep(NaN, 10))
  expect_identical(out, c(shrunk, NaN))
  expect_identical(1 / out[3:7], rep(Inf, 5)) # every zero is +0.0
  expect_identical(api$soft_threshold(x, 1), shrunk)
  expect_identical(api$soft_threshold(c(0, -0), -1, out = c(NaN, NaN)),
                   c(1, -1))
  set.seed(3)
  v <- rnorm(50)
  expect_equal(api$soft_threshold(v, 0.3, out = numeric(50)),
               sign(v) * pmax(abs(v) - 0.3, 0))
})

test_that("the GPU query answers 0, as cuda_available() does", {
  api <- client()
  expect_identical(api$cuda_available_c(), 0L)
  expect_identical(api$cuda_available_c() != 0L, cuda_available())
})

test_that("the twelve functions are C-callables; the solver and pool shutdown are not", {
  api <- client()
  callables <- c(
    "kovra_cuda_available", "kovra_gemv", "kovra_gemv_t", "kovra_axpy",
    "kovra_scal", "kovra_dot", "kovra_nrm2", "kovra_soft_threshold",
    "kovra_session_create", "kovra_session_set_data", "kovra_session_fit",
    "kovra_session_destroy"
  )
  for (name in callables) expect_true(api$ccallable(name), label = name)
  for (name in c("kovra_lasso_fista", "kovra_pool_shutdown")) {
    expect_error(api$ccallable(name),
                 sprintf("function '%s' not provided by package 'kovra'", name),
                 fixed = TRUE)
  }
  # Dynamic lookup is off: only the registered .Call routines are found.
  found <- vapply(c("kovra_lasso_fista", "kovra_pool_shutdown", "kovra_dot",
                    "_kovra_lasso_fista_cpp"), api$symbol_found, logical(1))
  expect_identical(found, c(kovra_lasso_fista = FALSE,
                            kovra_pool_shutdown = FALSE, kovra_dot = FALSE,
                            `_kovra_lasso_fista_cpp` = TRUE))
})

test_that("a session through the API reproduces the worked example", {
  api <- client()
  # X = diag(3, 1), y = (3, 1): step 1/9, threshold 1/9 at lambda = 0.5; the
  # first step gives beta = (8/9, 0), the second repeats it. A warm start
  # cannot stop before iteration 2; with max_iter = 1 it stops unconverged.
  got <- api$session_path(diag(c(3, 1)), c(3, 1), lambda = c(0.5, 0.5, 0.5),
                          warm_start = c(FALSE, TRUE, TRUE),
                          max_iter = c(1000L, 1000L, 1L), tol = 1e-8)
  expect_identical(got$load, 0L)
  expect_identical(vapply(got$fits, `[[`, 0L, "status"), c(0L, 0L, 0L))
  for (fit in got$fits) expect_equal(fit$beta, c(8 / 9, 0))
  expect_equal(vapply(got$fits, `[[`, 0, "objective"), rep(13 / 18, 3))
  expect_identical(vapply(got$fits, `[[`, 0L, "iterations"), c(2L, 2L, 1L))
  expect_identical(vapply(got$fits, `[[`, NA, "converged"), c(TRUE, TRUE, FALSE))
})

# The same calls through kovra's R functions, on one session; a call that is
# refused (by kovra or by the R argument checks) gives NULL.
r_session_path <- function(X, y, lambda, warm_start, max_iter, tol) {
  k <- length(lambda)
  s <- session_create()
  on.exit(session_destroy(s))
  loaded <- tryCatch({
    session_set_data(s, X, y)
    TRUE
  }, error = function(e) FALSE)
  fits <- lapply(seq_len(k), function(i) {
    tryCatch(session_fit(s, lambda[i], rep_len(warm_start, k)[i],
                         rep_len(max_iter, k)[i], rep_len(tol, k)[i]),
             error = function(e) NULL)
  })
  list(loaded = loaded, fits = fits)
}

test_that("sessions through the API give exactly what kovra's R functions give", {
  api <- client()
  set.seed(4)
  X <- matrix(rnorm(40 * 6), 40, 6)
  y <- drop(X %*% c(2, -1, 0, 0, 0.5, 0)) + rnorm(40, sd = 0.1)
  cases <- list(
    "a path, cold then warm" = list(
      X = X, lambda = c(0.5, 0.2, 0.05, 0.05),
      warm_start = c(FALSE, TRUE, TRUE, FALSE), max_iter = 10000L, tol = 1e-7),
    "refused fits keep the stored coefficients" = list(
      X = X, lambda = c(0.2, -1, 0.1, 0.1, 0.1),
      warm_start = TRUE, max_iter = c(10000L, 10000L, 0L, 10000L, 10000L),
      tol = c(1e-7, 1e-7, 1e-7, 0, 1e-7)),
    "fits stopped by max_iter" = list(
      X = X, lambda = c(0.01, 0.01), warm_start = c(FALSE, TRUE),
      max_iter = 3L, tol = 1e-12),
    "a refused load leaves nothing to fit" = list(
      X = X[, 0, drop = FALSE], lambda = 0.1, warm_start = FALSE,
      max_iter = 10000L, tol = 1e-7)
  )
  for (case in names(cases)) {
    a <- cases[[case]]
    got <- api$session_path(a$X, y, a$lambda, a$warm_start, a$max_iter, a$tol)
    want <- r_session_path(a$X, y, a$lambda, a$warm_start, a$max_iter, a$tol)
    expect_identical(got$load, if (want$loaded) 0L else 1L, info = case)
    for (i in seq_along(want$fits)) {
      fit <- got$fits[[i]]
      info <- sprintf("%s, fit %d", case, i)
      if (is.null(want$fits[[i]])) {
        # Refused: status 1 and every output as the client preset it.
        expect_identical(fit$status, 1L, info = info)
        expect_true(all(is.na(fit$beta)), info = info)
        expect_identical(fit[c("iterations", "objective", "converged")],
                         list(iterations = NA_integer_, objective = NA_real_,
                              converged = NA), info = info)
      } else {
        expect_identical(fit$status, 0L, info = info)
        expect_identical(fit[c("beta", "iterations", "objective", "converged")],
                         want$fits[[i]][c("beta", "iterations", "objective",
                                          "converged")], info = info)
      }
    }
  }
})

test_that("a load too large to fit is refused or throws std::bad_alloc, never anything else", {
  api <- client()
  int_max <- .Machine$integer.max
  # `refused`: status 1, the earlier data kept (the fit still works);
  # `bad_alloc`: std::bad_alloc, the session left without data (the fit is
  # refused). Neither reads the 2 x 2 buffers beyond their end.
  cases <- list(
    "more values than a vector can address" = list(
      n = int_max, p = 2^30, want = "refused"),
    "the same, the other way round" = list(
      n = 2^30, p = int_max, want = "refused"),
    "both sizes at their largest" = list(n = int_max, p = int_max,
                                        want = "refused"),
    "addressable, but 4 EiB" = list(n = int_max, p = 2^28,
                                    want = "bad_alloc"),
    "addressable, but 512 PiB" = list(n = 2^28, p = 2^28,
                                      want = "bad_alloc")
  )
  # Sanitizers and valgrind end the process on an impossible allocation
  # instead of letting operator new throw.
  hardened <- nzchar(Sys.getenv("KOVRA_HARDENING"))
  for (case in names(cases)) {
    a <- cases[[case]]
    if (a$want == "bad_alloc" && hardened) next
    got <- api$session_load_sizes(a$n, a$p)
    if (a$want == "refused") {
      expect_identical(got[c("status", "thrown", "fit")],
                       list(status = 1L, thrown = "", fit = 0L), info = case)
      expect_equal(got$beta, c(8 / 9, 0), info = case)
    } else {
      expect_identical(got[c("status", "thrown", "fit")],
                       list(status = NA_integer_, thrown = "std::bad_alloc",
                            fit = 1L), info = case)
    }
  }
})
