# Fitting sessions through their handle: lifecycle, warm starts, refusals,
# handles that are not (or no longer) sessions, and release of dropped ones.

diag_X <- diag(c(3, 1))
diag_y <- c(3, 1)
# Above max |X'y| / n = 4.5 for diag_X, diag_y: the solution is zero, so a
# cold fit stops after 1 iteration while a warm one cannot stop before 2.
big_lambda <- 10

destroyed_msg <- "this kovra session has already been destroyed"
# The routines call a restored handle destroyed (callers match on that
# first sentence) and say why; session_fit() and session_set_data() say
# why alone.
restored_why <- paste(
  "restored from a saved copy (by readRDS(), load() or unserialize()) or",
  "made in another R process; a session lives only in the R process that",
  "created it: create a new one with session_create() and load the data",
  "again with session_set_data()")
restored_msg <- paste("this kovra session was", restored_why)
restored_native_msg <- paste(
  "this kovra session has already been destroyed: it was", restored_why)
invalid_msg <- "'session' is not a valid kovra session (external pointer)"
no_data_msg <- "session has no data; call session_set_data() first"

# The address of an external pointer as R prints it, "(nil)" once cleared.
pointer_address <- function(x) {
  sub("^<pointer: (.*)>$", "\\1", capture.output(print.default(x))[1])
}

test_that("a new session is an empty, classed external pointer", {
  for (s in list(session_create(), native_create())) {
    expect_identical(typeof(s), "externalptr")
    expect_identical(class(s), "kovra_session")
    expect_identical(names(attributes(s)), "class")
    expect_false(pointer_address(s) == "(nil)")
    expect_output(print(s), "<kovra session: no data loaded>", fixed = TRUE)
    expect_native_error(native_session_fit(s, 0.1), no_data_msg)
    expect_native_error(session_fit(s, 0.1), no_data_msg)
    # The refused fit left the session usable.
    native_load(s, diag_X, diag_y)
    expect_equal(native_session_fit(s, 0.5, 0L, 1000L, 1e-8)$beta,
                 c(8 / 9, 0))
  }
})

test_that("a load records the sizes; a new load replaces them and the fit", {
  set.seed(31)
  s <- session_create()
  X5 <- matrix(rnorm(15), 5, 3)
  expect_invisible(out <- session_set_data(s, X5, rnorm(5)))
  expect_identical(out, s)
  expect_identical(attr(s, "kovra_n"), 5L)
  expect_identical(attr(s, "kovra_p"), 3L)
  expect_output(print(s), "<kovra session: 5 observations x 3 predictors>",
                fixed = TRUE)
  fit <- session_fit(s, 0.01)
  expect_length(fit$beta, 3L)
  expect_identical(names(fit),
                   c("beta", "iterations", "objective", "converged", "cuda"))
  expect_identical(fit$cuda, FALSE)

  # A fit stores its solution: the next warm start cannot stop in iteration 1.
  native_load(s, cbind(diag_X, 0), diag_y)
  expect_identical(native_session_fit(s, big_lambda, 0L)$iterations, 1L)
  expect_identical(native_session_fit(s, big_lambda, 1L)$iterations, 2L)

  # Another width: new sizes, and the warm start requested is a cold one.
  native_load(s, diag_X, diag_y)
  expect_identical(attr(s, "kovra_n"), 2L)
  expect_identical(attr(s, "kovra_p"), 2L)
  fit <- native_session_fit(s, big_lambda, 1L)
  expect_identical(fit$iterations, 1L)
  expect_length(fit$beta, 2L)

  # Same width, other data: still no stored solution after the load.
  native_load(s, diag(c(2, 5)), c(1, 1))
  expect_identical(native_session_fit(s, big_lambda, 1L)$iterations, 1L)

  session_set_data(s, matrix(rnorm(8), 4, 2), rnorm(4))
  expect_identical(attr(s, "kovra_n"), 4L)
  expect_identical(attr(s, "kovra_p"), 2L)
  expect_length(session_fit(s, 0.01, warm_start = TRUE)$beta, 2L)
  session_destroy(s)
})

test_that("a refused load keeps the earlier data, sizes and solution", {
  s <- native_create()
  native_load(s, cbind(diag_X, 0, 0, 0), diag_y)
  native_session_fit(s, big_lambda, 0L)
  refused <- list(
    list(X = matrix(numeric(0), 2, 0), y = diag_y,
         msg = "kovra_session_set_data failed (code 1)"),
    list(X = matrix(numeric(0), 0, 3), y = numeric(0),
         msg = "kovra_session_set_data failed (code 1)"),
    list(X = matrix(1, 3, 2), y = c(1, 2),
         msg = "'y' has 2 values but 'X' has 3 rows; give one response value per row of 'X'"),
    list(X = 1:4, y = c(1, 2), msg = "Not a matrix.",
         class = "Rcpp::not_a_matrix"),
    list(X = diag_X, y = c("a", "b"),
         msg = "Not compatible with requested type: [type=character; target=double].",
         class = "Rcpp::not_compatible")
  )
  for (case in refused) {
    class <- if (is.null(case$class)) "Rcpp::exception" else case$class
    expect_native_error(native_load(s, case$X, case$y), case$msg, class)
    expect_identical(attr(s, "kovra_n"), 2L)
    expect_identical(attr(s, "kovra_p"), 5L)
    fit <- native_session_fit(s, big_lambda, 1L)
    expect_length(fit$beta, 5L)
    expect_identical(fit$iterations, 2L)  # warm: the solution survived
  }
  # The R function refuses a mismatched response before native code runs.
  err <- expect_error(session_set_data(s, matrix(1, 20, 2), rep(1, 19)),
                      "'y' has 19 values but 'X' has 20 rows", fixed = TRUE)
  expect_false(inherits(err, "C++Error"))
  expect_identical(attr(s, "kovra_p"), 5L)
  native_destroy(s)
})

test_that("the hand-worked session fits come out as computed", {
  s <- native_create()
  native_load(s, diag_X, diag_y)
  expected <- list(beta = c(8 / 9, 0), iterations = 2L, objective = 13 / 18,
                   converged = TRUE, cuda = FALSE)
  expect_equal(native_session_fit(s, 0.5, 0L, 1000L, 1e-8), expected,
               tolerance = 1e-14)
  # Warm from (8/9, 0): iteration 1 reproduces it untested, 2 stops.
  expect_equal(native_session_fit(s, 0.5, 1L, 1000L, 1e-8), expected,
               tolerance = 1e-14)
  expect_equal(native_session_fit(s, 0.5, 1L, 1L, 1e-8),
               modifyList(expected, list(iterations = 1L, converged = FALSE)),
               tolerance = 1e-14)
  # An infinite tolerance stops at the first tested iteration.
  expect_identical(native_session_fit(s, 0.5, 0L, 100L, Inf)$iterations, 1L)
  expect_identical(native_session_fit(s, 0.5, 1L, 100L, Inf)$iterations, 2L)
  # A NaN penalty is not refused: all coefficients threshold to +0.
  fit <- native_session_fit(s, NaN, 0L, 100L, 1e-8)
  expect_identical(fit$beta, c(0, 0))
  expect_identical(fit$iterations, 1L)
  expect_true(is.nan(fit$objective))
  native_destroy(s)
})

test_that("a cold session fit matches the one-shot fit and the optimum", {
  prob <- simulate_lasso(50, 15, seed = 32)
  lambda <- lambda_max(prob$X, prob$y) / 8
  s <- session_create()
  session_set_data(s, prob$X, prob$y)
  fit <- session_fit(s, lambda, tol = 1e-12, max_iter = 1000000L)
  expect_equal(fit, lasso_fista(prob$X, prob$y, lambda, 1000000L, 1e-12),
               tolerance = 1e-12)
  expect_lt(kkt_violation(prob$X, prob$y, fit$beta, lambda), 1e-7)
  # The session fits its own copy: changing X afterwards changes nothing.
  X <- prob$X
  X[] <- 0
  expect_equal(session_fit(s, lambda, tol = 1e-12, max_iter = 1000000L),
               fit, tolerance = 1e-12)
  session_destroy(s)
})

test_that("a refused fit leaves the stored solution for the next warm start", {
  prob <- simulate_lasso(60, 12, seed = 33)
  lambda <- lambda_max(prob$X, prob$y) / 10
  s <- native_create()
  native_load(s, prob$X, prob$y)
  solution <- native_session_fit(s, lambda, 0L, 100000L, 1e-12)$beta
  refused <- list(list(lambda = -1), list(max_iter = 0L),
                  list(max_iter = NA_integer_), list(tol = 0),
                  list(tol = -1), list(tol = NA_real_))
  for (case in refused) {
    args <- modifyList(list(session = s, lambda = lambda, warm_start = 1L,
                            max_iter = 100L, tol = 1e-7), case)
    expect_native_error(do.call(native_session_fit, args),
                        "kovra_session_fit failed (code 1)")
  }
  # One warm iteration from the optimum stays at it; one cold one does not.
  warm <- native_session_fit(s, lambda, 1L, 1L, 1e-12)
  expect_equal(warm$beta, solution, tolerance = 1e-8)
  cold <- native_session_fit(s, lambda, 0L, 1L, 1e-12)
  expect_gt(max(abs(cold$beta - solution)), 1e-3)
  native_destroy(s)
})

test_that("any non-zero warm_start requests a warm start at the .Call level", {
  cases <- list(
    list(value = TRUE, warm = TRUE), list(value = 1L, warm = TRUE),
    list(value = 1, warm = TRUE), list(value = NA, warm = TRUE),
    list(value = NA_integer_, warm = TRUE), list(value = -3L, warm = TRUE),
    list(value = 2.9, warm = TRUE), list(value = FALSE, warm = FALSE),
    list(value = 0L, warm = FALSE), list(value = 0.9, warm = FALSE)
  )
  s <- native_create()
  for (case in cases) {
    native_load(s, diag_X, diag_y)
    expect_identical(native_session_fit(s, big_lambda, case$value)$iterations,
                     1L)  # nothing stored yet: cold whatever was asked
    expect_identical(native_session_fit(s, big_lambda, case$value)$iterations,
                     if (case$warm) 2L else 1L,
                     label = deparse(case$value))
  }
  expect_identical(session_fit(s, big_lambda, warm_start = TRUE)$iterations,
                   2L)
  expect_identical(session_fit(s, big_lambda, warm_start = FALSE)$iterations,
                   1L)
  native_destroy(s)
})

test_that("a destroyed session refuses work and stays destroyed", {
  s <- session_create()
  session_set_data(s, diag_X, diag_y)
  expect_null(native_destroy(s))
  expect_identical(pointer_address(s), "(nil)")
  # Destroying changes only the address.
  expect_identical(class(s), "kovra_session")
  expect_identical(attr(s, "kovra_n"), 2L)
  expect_identical(attr(s, "kovra_p"), 2L)
  expect_native_error(native_session_fit(s, 0.1), destroyed_msg)
  expect_native_error(native_load(s, diag_X, diag_y), destroyed_msg)
  expect_native_error(session_fit(s, 0.1), destroyed_msg)
  expect_native_error(session_set_data(s, diag_X, diag_y), destroyed_msg)
  expect_silent(expect_null(native_destroy(s)))
  expect_silent(expect_invisible(session_destroy(s)))
  expect_output(print(s), "<kovra session: destroyed>", fixed = TRUE)
  # Arguments are converted before the handle is looked at.
  expect_native_error(native_load(s, 1:4, diag_y), "Not a matrix.",
                      "Rcpp::not_a_matrix")
  expect_native_error(native_session_fit(s, "a"),
    "Not compatible with requested type: [type=character; target=double].",
    "Rcpp::not_compatible")
})

test_that("values that are not external pointers are refused, not destroyed", {
  for (value in list(1, 2L, "session", NULL, list(), TRUE)) {
    label <- deparse(value)
    expect_null(native_destroy(value), label = label)
    expect_native_error(native_session_fit(value, 0.1), invalid_msg)
    expect_native_error(native_load(value, diag_X, diag_y), invalid_msg)
  }
})

test_that("a restored handle says that sessions stay in their process", {
  s <- session_create()
  session_set_data(s, diag_X, diag_y)
  file <- tempfile(fileext = ".rds")
  on.exit(unlink(file))
  saveRDS(s, file)
  gone <- session_create()
  session_destroy(gone)
  restored <- list(
    unserialize = list(handle = unserialize(serialize(s, NULL)),
                       msg = restored_msg, native = restored_native_msg,
                       print = "restored"),
    readRDS = list(handle = readRDS(file), msg = restored_msg,
                   native = restored_native_msg, print = "restored"),
    # Destroyed before it was saved: destroyed it stays.
    destroyed = list(handle = unserialize(serialize(gone, NULL)),
                     msg = destroyed_msg, native = destroyed_msg,
                     print = "destroyed")
  )
  for (case in names(restored)) {
    h <- restored[[case]]$handle
    msg <- restored[[case]]$msg
    expect_identical(class(h), "kovra_session", label = case)
    expect_native_error(native_session_fit(h, 0.5), restored[[case]]$native)
    expect_native_error(native_load(h, diag_X, diag_y), restored[[case]]$native)
    expect_native_error(session_fit(h, 0.5), msg)
    expect_native_error(session_set_data(h, diag_X, diag_y), msg)
    expect_null(native_destroy(h))
    expect_output(print(h), paste0("<kovra session: ", restored[[case]]$print),
                  fixed = TRUE)
  }
  expect_output(print(restored$readRDS$handle), paste(
    "<kovra session: restored from a saved copy; a session lives only in",
    "the R process that created it>"), fixed = TRUE)
  # The original is unaffected.
  expect_equal(session_fit(s, 0.5, tol = 1e-8)$beta, c(8 / 9, 0))
  session_destroy(s)
})

test_that("external pointers made by other code are refused and left alone", {
  # A live pointer owned by R itself: the DllInfo record of another package.
  foreign <- getLoadedDLLs()[["stats"]][["info"]]
  address <- pointer_address(foreign)
  expect_false(address == "(nil)")
  expect_native_error(native_session_fit(foreign, 0.1), invalid_msg)
  expect_native_error(native_load(foreign, diag_X, diag_y), invalid_msg)
  expect_null(native_destroy(foreign))
  expect_identical(pointer_address(foreign), address)

  # Dressed up as a loaded session, it is still not one.
  class(foreign) <- "kovra_session"
  attr(foreign, "kovra_n") <- 2L
  attr(foreign, "kovra_p") <- 2L
  expect_native_error(native_session_fit(foreign, 0.1), invalid_msg)
  expect_native_error(session_fit(foreign, 0.1), invalid_msg)
  expect_native_error(session_set_data(foreign, diag_X, diag_y), invalid_msg)
  expect_null(native_destroy(foreign))
  expect_invisible(session_destroy(foreign))
  expect_identical(pointer_address(foreign), address)
  expect_output(print(foreign), "<kovra session: not a valid session>",
                fixed = TRUE)
  # R can still use its record.
  expect_true(length(getDLLRegisteredRoutines("stats")$.Call) > 0)

  # A foreign pointer with no address was restored from a saved copy too.
  empty <- unserialize(serialize(getLoadedDLLs()[["stats"]][["info"]], NULL))
  expect_identical(pointer_address(empty), "(nil)")
  expect_native_error(native_session_fit(empty, 0.1), restored_native_msg)
  expect_null(native_destroy(empty))
})

test_that("a handle whose size attribute was altered never fits", {
  s <- session_create()
  session_set_data(s, cbind(diag_X, 0), diag_y)
  advice <- paste0("do not change a session's attributes, or load the data ",
                   "again with session_set_data()")
  mismatch <- function(attr, value, actual) {
    sprintf(paste0("the \"%s\" attribute of this session (%d) does not ",
                   "match its data (%s); %s"), attr, value, actual, advice)
  }
  changed <- function(attr, held) {
    sprintf(paste0("the \"%s\" attribute of this session was changed or ",
                   "removed (it held its number of %s); %s"), attr, held,
            advice)
  }
  # Data are loaded: an unreadable size is a changed one, never "no data".
  cases <- list(
    list(attr = "kovra_p", value = 100L,
         msg = mismatch("kovra_p", 100L, "3 columns")),
    list(attr = "kovra_p", value = 2L,
         msg = mismatch("kovra_p", 2L, "3 columns")),
    list(attr = "kovra_p", value = 0L,
         msg = mismatch("kovra_p", 0L, "3 columns")),
    list(attr = "kovra_p", value = -1L,
         msg = mismatch("kovra_p", -1L, "3 columns")),
    list(attr = "kovra_p", value = NA_integer_,
         msg = changed("kovra_p", "columns, 3")),
    list(attr = "kovra_p", value = NULL, msg = changed("kovra_p", "columns, 3")),
    list(attr = "kovra_p", value = "abc",
         msg = changed("kovra_p", "columns, 3")),
    list(attr = "kovra_n", value = 5L, msg = mismatch("kovra_n", 5L, "2 rows")),
    list(attr = "kovra_n", value = NULL, msg = changed("kovra_n", "rows, 2"))
  )
  for (case in cases) {
    attr(s, case$attr) <- case$value
    expect_native_error(native_session_fit(s, 0.5), case$msg)
    expect_native_error(session_fit(s, 0.5), case$msg)
    attr(s, "kovra_p") <- 3L
    attr(s, "kovra_n") <- 2L
  }
  expect_length(session_fit(s, 0.5)$beta, 3L)
  # print() describes every altered handle in one line, without failing.
  altered <- paste("<kovra session: its \"kovra_p\" or \"kovra_n\" attribute",
                   "was changed; load the data again with session_set_data()>")
  prints <- list(
    list(p = 1e12, n = 2L, out = altered),
    list(p = 100L, n = 2L, out = altered),
    list(p = "3", n = 2L, out = "<kovra session: 2 observations x 3 predictors>"),
    list(p = 0L, n = 2L, out = altered),
    list(p = NA, n = 2L, out = altered),
    list(p = list(3), n = 2L, out = altered),
    list(p = 3L, n = 1e12, out = altered),
    list(p = 3L, n = NULL, out = altered),
    # Read as the fit reads sizes, 2.5 is 2; printed, it is no count.
    list(p = 3L, n = 2.5, out = "<kovra session: ? observations x 3 predictors>"),
    list(p = 3L, n = "many", out = altered)
  )
  for (case in prints) {
    attr(s, "kovra_p") <- case$p
    attr(s, "kovra_n") <- case$n
    expect_identical(capture.output(print(s)), case$out,
                     label = deparse(case[c("p", "n")]))
  }
  attr(s, "kovra_n") <- 2L
  attr(s, "kovra_p") <- 3L
  # A new load sets the attribute again.
  attr(s, "kovra_p") <- 100L
  session_set_data(s, cbind(diag_X, 0), diag_y)
  expect_identical(attr(s, "kovra_p"), 3L)
  expect_length(session_fit(s, 0.5)$beta, 3L)
  session_destroy(s)
})

test_that("warm starts shorten a decreasing path to the same solutions", {
  prob <- simulate_lasso(100, 30, seed = 34)
  lambdas <- lambda_max(prob$X, prob$y) * 10^seq(0, -2, length.out = 20)
  s <- session_create()
  session_set_data(s, prob$X, prob$y)
  path <- function(warm) {
    lapply(lambdas, function(lambda) {
      session_fit(s, lambda, warm_start = warm, max_iter = 100000L,
                  tol = 1e-11)
    })
  }
  cold <- path(FALSE)
  warm <- path(TRUE)
  iterations <- function(fits) sum(vapply(fits, `[[`, integer(1), "iterations"))
  expect_lt(iterations(warm), iterations(cold))
  for (i in seq_along(lambdas)) {
    expect_true(warm[[i]]$converged)
    expect_equal(warm[[i]]$beta, cold[[i]]$beta, tolerance = 1e-6)
    expect_lt(kkt_violation(prob$X, prob$y, warm[[i]]$beta, lambdas[i]), 1e-6)
  }
  session_destroy(s)
})

test_that("a stop the optimality conditions refute is not converged", {
  # On data whose coefficients are far below 1 the change between two
  # iterations is below tol at once; from a warm start at a distant penalty
  # the fit used to stop after 2 iterations, 400 lambda off its
  # optimality conditions and half its coefficients' size from the
  # solution, and call that converged.
  prob <- simulate_lasso(40, 8, seed = 2)
  y <- prob$y * 1e-7
  lambda <- 0.001 * lambda_max(prob$X, y)
  ref <- as.vector(kovra(prob$X, y, lambda = lambda, standardize = FALSE,
                         intercept = FALSE, thresh = 1e-14)$beta)
  s <- session_create()
  session_set_data(s, prob$X, y)
  starts <- list(
    "warm from 900 lambda" = function() {
      session_fit(s, 900 * lambda)
      session_fit(s, lambda, warm_start = TRUE)
    },
    "cold" = function() session_fit(s, lambda),
    "one-shot" = function() lasso_fista(prob$X, y, lambda))
  for (start in names(starts)) {
    fit <- starts[[start]]()
    expect_true(fit$converged, label = start)
    expect_gt(fit$iterations, 2L)
    expect_lt(kkt_violation(prob$X, y, fit$beta, lambda), lambda)
    expect_lt(max(abs(fit$beta - ref)) / max(abs(ref)), 2e-3)
  }
  session_destroy(s)
})

test_that("dropped sessions are released when R collects them", {
  # Memory checkers hold freed memory back, which inflates the resident size.
  skip_if(nzchar(Sys.getenv("KOVRA_HARDENING")), "under a memory checker")
  status <- "/proc/self/status"
  skip_if_not(file.exists(status), "no /proc/self/status")
  rss_mb <- function() {
    line <- grep("^VmRSS:", readLines(status), value = TRUE)
    if (length(line) != 1L) return(NA_real_)
    as.numeric(gsub("[^0-9]", "", line)) / 1024
  }
  skip_if(is.na(rss_mb()), "VmRSS not reported")
  # Each session copies 20 KB of data: 2000 leaked per round would add
  # about 40 MB of resident memory per round. Collecting every 250 handles
  # keeps the peak of live ones, and so the noise, small.
  X <- matrix(rnorm(50 * 50), 50, 50)
  y <- rnorm(50)
  one_round <- function() {
    for (i in 1:2000) {
      s <- native_create()
      native_load(s, X, y)
      # Some are destroyed before they are dropped: the finalizer must not
      # release those a second time.
      if (i %% 4L == 0L) native_destroy(s)
      if (i %% 250L == 0L) gc()
    }
    invisible(gc())
  }
  one_round()
  one_round()
  baseline <- rss_mb()
  for (r in 1:3) one_round()
  expect_lt(rss_mb() - baseline, 8)
})

test_that("live sessions are released cleanly when R exits", {
  rscript <- file.path(R.home("bin"), "Rscript")
  skip_if_not(file.exists(rscript))
  code <- paste(
    "library(kovra)",
    "keep <- lapply(1:50, function(i) {",
    "  s <- session_create(); session_set_data(s, diag(3), c(1, 2, 3)); s })",
    "session_destroy(keep[[1]])",
    "cat('done')",
    sep = "\n")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(code, script)
  out <- suppressWarnings(system2(rscript, c("--vanilla", script),
                                  stdout = TRUE, stderr = TRUE))
  expect_null(attr(out, "status"))
  expect_identical(out, "done")
})

test_that("a load that runs out of memory leaves a session that says it is empty", {
  skip_on_cran()
  skip_if(nzchar(Sys.getenv("KOVRA_HARDENING")), "under a memory checker")
  skip_if_not(file.exists("/proc/self/status"), "no /proc/self/status")
  prlimit <- Sys.which("prlimit")
  skip_if_not(nzchar(prlimit), "no prlimit to cap the address space")
  rscript <- file.path(R.home("bin"), "Rscript")
  # The child caps its own address space 64 MB above what it uses with a
  # 128 MB matrix in hand, so R holds the matrix but the session's copy of
  # it cannot be made.
  code <- sprintf('
.libPaths(c(%s, .libPaths()))
library(kovra)
s <- session_create()
session_set_data(s, diag(c(3, 1)), c(3, 1))
before <- capture.output(print(s))
big <- matrix(1, 4096, 4096)
vm_kb <- as.numeric(gsub("[^0-9]", "", grep("^VmSize:",
  readLines("/proc/self/status"), value = TRUE)))
limit <- sprintf("%%.0f", (vm_kb + 65536) * 1024)
cap <- function(value) system2(%s, c(paste0("--pid=", Sys.getpid()),
                                     paste0("--as=", value, ":")))
cap(limit)
load <- tryCatch(session_set_data(s, big, numeric(4096)),
                 error = conditionMessage)
cap("unlimited")
rm(big)
after <- capture.output(print(s))
fit <- tryCatch(session_fit(s, 0.5), error = conditionMessage)
attrs <- names(attributes(s))
session_set_data(s, diag(c(3, 1)), c(3, 1))
again <- session_fit(s, 0.5, tol = 1e-8)$beta
saveRDS(list(before = before, load = load, after = after, fit = fit,
             attrs = attrs, again = again), %s)
', deparse(dirname(find.package("kovra"))), deparse(unname(prlimit)),
  deparse(out <- tempfile(fileext = ".rds")))
  script <- tempfile(fileext = ".R")
  on.exit(unlink(c(script, out)))
  writeLines(code, script)
  log <- suppressWarnings(system2(rscript, c("--vanilla", shQuote(script)),
                                  stdout = TRUE, stderr = TRUE))
  if (!file.exists(out)) fail(paste(log, collapse = "\n"))
  got <- readRDS(out)
  expect_identical(got$before, "<kovra session: 2 observations x 2 predictors>")
  expect_identical(got$load, paste(
    "not enough memory to copy a 4096 x 4096 matrix (0.1 GB) into the",
    "session, which now holds no data; free memory (or use fewer rows or",
    "columns) and call session_set_data() again"))
  expect_identical(got$after, "<kovra session: no data loaded>")
  expect_identical(got$fit, no_data_msg)
  expect_identical(got$attrs, "class")
  expect_equal(got$again, c(8 / 9, 0))
})
