# Hostile input: every exported function and every .Call routine against
# arguments of the wrong type, length or value, degenerate matrices, a y of
# another length, and session handles that were tampered with, destroyed,
# serialized, made by other code, or left alive while the namespace went
# away. Every case must end in an R error with a clear message or in a
# documented result; none may crash R.
#
# The cases run in a child R process, so that a crash fails a case instead of
# ending the suite. The whole table runs in one child; when that child dies,
# the case it was running is rerun alone to tell a crash of its own from
# damage left by an earlier case (which are then rerun one by one), and the
# table resumes after it.

rscript <- file.path(R.home("bin"), "Rscript")
kovra_lib <- dirname(find.package("kovra"))

# Code every child runs before its cases: fixtures, each built afresh by the
# case that uses it, so cases do not depend on one another.
prelude <- '
X17 <- matrix(c(1, 2, 0.5, -1, 3, 0, 2, -2, 1, 1, 0.25, 4, -3, 2, 1, 0, 1,
                0, 1, 1, -1, 2, 2, 0.5, -1, 3, 1, 0, 2, -2, 1, 1, 0.25,
                2, -1, 0, 1, 1, 3, 0, -2, 1, 0.5, 1, 2, -1, 0, 1, 1, 2, 0),
              17, 3)
y17 <- drop(X17 %*% c(1, -0.5, 0)) + c(0.1, -0.2, 0.05, 0, 0.1, -0.1, 0.2,
         0, -0.05, 0.1, 0, -0.1, 0.05, 0.2, -0.2, 0.1, 0)
K <- asNamespace("kovra")
call_fit <- function(...) .Call(K$`_kovra_lasso_fista_cpp`, ...)
call_load <- function(...) .Call(K$`_kovra_session_set_data_cpp`, ...)
call_sfit <- function(...) .Call(K$`_kovra_session_fit_cpp`, ...)
live_session <- function() {
  s <- session_create()
  session_set_data(s, X17, y17)
  s
}
destroyed_session <- function() {
  s <- live_session()
  session_destroy(s)
  s
}
restored_session <- function() unserialize(serialize(live_session(), NULL))
# An external pointer with a non-null address that kovra did not make.
foreign_pointer <- function(class = NULL) {
  p <- getNativeSymbolInfo("_kovra_pool_shutdown_cpp", "kovra")$address
  class(p) <- class
  p
}
rng_balanced <- function() {
  if (exists(".Random.seed", globalenv())) rm(".Random.seed", envir = globalenv())
  cuda_available()
  exists(".Random.seed", globalenv())
}
'

child_script <- '
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
suppressPackageStartupMessages(library(kovra))
cases <- readRDS(args[2])
out <- args[3]
eval(parse(text = cases$prelude), globalenv())
results <- list()
for (case in cases$table) {
  cat(case$id, "\n", sep = "", file = stderr())
  warnings <- character()
  res <- withCallingHandlers(
    tryCatch(list(value = eval(parse(text = case$code), new.env())),
             error = function(e) list(error = conditionMessage(e),
                                      class = class(e))),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  res$warnings <- warnings
  results[[case$id]] <- res
  saveRDS(results, out, compress = FALSE)
}
'

# Runs `table` (a list of cases) in one child; returns the results of the
# cases it finished, and whether it ended normally.
run_child <- function(table) {
  dir <- tempfile("hostile")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  files <- file.path(dir, c("child.R", "cases.rds", "out.rds", "stderr"))
  writeLines(child_script, files[1])
  saveRDS(list(prelude = prelude, table = table), files[2])
  status <- suppressWarnings(system2(
    rscript, c("--vanilla", shQuote(files[1]), shQuote(kovra_lib),
               shQuote(files[2]), shQuote(files[3])),
    stdout = FALSE, stderr = files[4], timeout = 300))
  list(results = if (file.exists(files[3])) readRDS(files[3]) else list(),
       ok = identical(as.integer(status), 0L),
       stderr = paste(tail(readLines(files[4], warn = FALSE), 40),
                      collapse = "\n"))
}

# Runs the whole table, isolating crashes. Returns, per case id, either the
# child's result or list(crash = "<what happened>").
run_table <- function(table) {
  results <- list()
  rest <- table
  while (length(rest) > 0) {
    run <- run_child(rest)
    results[names(run$results)] <- run$results
    done <- names(rest) %in% names(run$results)
    if (run$ok && all(done)) break
    if (all(done)) {
      results[["<exit>"]] <- list(crash = paste0(
        "the child R died while exiting, after its last case:\n", run$stderr))
      break
    }
    k <- which(!done)[1]
    alone <- run_child(rest[k])
    if (!alone$ok) {
      results[[names(rest)[k]]] <- list(crash = alone$stderr)
    } else {
      blamed <- character()
      for (j in seq_len(k - 1)) {
        single <- run_child(rest[j])
        if (!single$ok) {
          blamed <- c(blamed, names(rest)[j])
          results[[names(rest)[j]]] <- list(crash = paste0(
            "leaves damage that crashes a later case:\n", single$stderr))
        }
      }
      results[[names(rest)[k]]] <- list(crash = paste0(
        "crashed after the cases before it ",
        if (length(blamed)) paste0("(blamed: ", toString(blamed), ")"),
        " but not alone:\n", run$stderr))
    }
    rest <- rest[-seq_len(k)]
  }
  results
}

# ---- Expectations ---------------------------------------------------------

# An R error whose message is exactly `message` (when given), matches
# `pattern` (when given), and whose class vector is `class` (when given).
fails <- function(message = NULL, pattern = NULL, class = NULL) {
  list(type = "error", message = message, pattern = pattern, class = class)
}
# A result for which `check(value)` is TRUE.
gives <- function(check, what) list(type = "value", check = check, what = what)

rcpp_classes <- function(first) c(first, "C++Error", "error", "condition")
core_refusal <- function(fun) {
  fails(sprintf("%s failed (code 1)", fun),
        class = rcpp_classes("Rcpp::exception"))
}
not_compatible <- function(type, target) {
  fails(sprintf("Not compatible with requested type: [type=%s; target=%s].",
                type, target), class = rcpp_classes("Rcpp::not_compatible"))
}
single_value <- function(extent) {
  fails(sprintf("Expecting a single value: [extent=%d].", extent),
        class = rcpp_classes("Rcpp::not_compatible"))
}
library_error <- function(message) {
  fails(message, class = rcpp_classes("Rcpp::exception"))
}
# Exported functions check their arguments in R; the message must name the
# argument it is about.
names_arg <- function(arg) fails(pattern = sprintf("'%s'", arg))

is_result_list <- function(p) {
  function(v) {
    is.list(v) && identical(names(v), c("beta", "iterations", "objective",
                                        "converged", "cuda")) &&
      is.double(v$beta) && length(v$beta) == p && is.integer(v$iterations) &&
      length(v$iterations) == 1 && is.logical(v$converged) &&
      !is.na(v$converged) && identical(v$cuda, FALSE)
  }
}
fit_ok <- function(p = 3) gives(is_result_list(p), sprintf("a result list with %d coefficients", p))
# A NaN or infinite lambda thresholds every coefficient to +0 at once.
all_zero_fit <- gives(function(v) {
  is_result_list(3)(v) && all(v$beta == 0) && !any(1 / v$beta < 0) &&
    v$iterations == 1L && isTRUE(v$converged) && is.na(v$objective)
}, "beta = +0, one iteration, converged, NaN objective")
returns_null <- gives(is.null, "NULL")
is_true <- gives(isTRUE, "TRUE")

# ---- The table -------------------------------------------------------------

cases <- list()
add <- function(id, code, expect) {
  stopifnot(is.null(cases[[id]]))
  cases[[id]] <<- list(id = id, code = code, expect = expect)
}

# Values of the wrong type, shared by every argument.
wrong_types <- list(
  character = list(code = '"a"', type = "character", extent = 1),
  list = list(code = "list(1)", type = "list", extent = 1),
  data.frame = list(code = "data.frame(a = 1)", type = "list", extent = 1),
  `function` = list(code = "function(x) x", type = "closure", extent = 1),
  environment = list(code = "new.env()", type = "environment", extent = 0),
  `NULL` = list(code = "NULL", type = "NULL", extent = 0)
)

# Scalar arguments: lambda, max_iter, tol (and warm_start for sessions).
# `r` is what the exported function does, `call` what the .Call routine does.
scalar_cases <- function(arg, target) {
  rows <- lapply(wrong_types, function(w) {
    list(code = w$code, r = names_arg(arg),
         call = if (w$extent != 1) single_value(w$extent)
                else not_compatible(w$type, target))
  })
  rows$length2 <- list(code = "c(1, 2)", r = names_arg(arg),
                       call = single_value(2))
  rows$length0 <- list(code = "numeric(0)", r = names_arg(arg),
                       call = single_value(0))
  rows
}

# Design matrices and responses.
matrix_values <- list(
  character_matrix = list(x = 'matrix("1", 17, 3)', y = "y17",
                          call = not_compatible("character", "double")),
  list = list(x = "as.list(X17)", y = "y17",
              call = not_compatible("list", "double")),
  data.frame = list(x = "as.data.frame(X17)", y = "y17",
                    call = not_compatible("list", "double")),
  `function` = list(x = "function(x) x", y = "y17",
                    call = not_compatible("closure", "double")),
  environment = list(x = "new.env()", y = "y17",
                     call = not_compatible("environment", "double")),
  `NULL` = list(x = "NULL", y = "y17", call = not_compatible("NULL", "double")),
  vector = list(x = "as.vector(X17)", y = "y17",
                call = fails("Not a matrix.",
                             class = rcpp_classes("Rcpp::not_a_matrix"))),
  array3 = list(x = "array(1, c(17, 3, 1))", y = "y17",
                call = fails("Not a matrix.",
                             class = rcpp_classes("Rcpp::not_a_matrix"))),
  `NA` = list(x = "replace(X17, 5, NA)", y = "y17", call = "runs"),
  `NaN` = list(x = "replace(X17, 5, NaN)", y = "y17", call = "runs"),
  `Inf` = list(x = "replace(X17, 5, Inf)", y = "y17", call = "runs"),
  all_NA = list(x = "matrix(NA_real_, 17, 3)", y = "y17", call = "runs"),
  zero_rows = list(x = "X17[0, , drop = FALSE]", y = "numeric(0)",
                   call = "refused"),
  zero_cols = list(x = "X17[, 0, drop = FALSE]", y = "y17", call = "refused"),
  empty = list(x = "matrix(0, 0, 0)", y = "numeric(0)", call = "refused")
)
response_values <- list(
  character = list(y = 'as.character(y17)',
                   call = not_compatible("character", "double")),
  list = list(y = "as.list(y17)", call = not_compatible("list", "double")),
  `function` = list(y = "function(x) x",
                    call = not_compatible("closure", "double")),
  environment = list(y = "new.env()",
                     call = not_compatible("environment", "double")),
  `NULL` = list(y = "NULL", call = not_compatible("NULL", "double")),
  short = list(y = "y17[-1]", call = library_error(
    "'y' has 16 values but 'X' has 17 rows; give one response value per row of 'X'")),
  long = list(y = "c(y17, 1)", call = library_error(
    "'y' has 18 values but 'X' has 17 rows; give one response value per row of 'X'")),
  one = list(y = "1", call = library_error(
    "'y' has 1 values but 'X' has 17 rows; give one response value per row of 'X'")),
  double_length = list(y = "c(y17, y17)", call = library_error(
    "'y' has 34 values but 'X' has 17 rows; give one response value per row of 'X'")),
  `NA` = list(y = "replace(y17, 3, NA)", call = "runs"),
  `NaN` = list(y = "replace(y17, 3, NaN)", call = "runs"),
  `Inf` = list(y = "replace(y17, 3, -Inf)", call = "runs")
)

# One-shot fit ------------------------------------------------------------
fit_args <- c(lambda = "0.1", max_iter = "50L", tol = "1e-7")
for (nm in names(matrix_values)) {
  m <- matrix_values[[nm]]
  r <- names_arg("X")
  call <- switch(class(m$call)[1], character = switch(
    m$call, refused = core_refusal("kovra_lasso_fista"), runs = fit_ok()),
    m$call)
  add(paste0("lasso_fista/X/", nm),
      sprintf("lasso_fista(%s, %s, 0.1, 50L)", m$x, m$y), r)
  add(paste0(".Call fit/X/", nm),
      sprintf("call_fit(%s, %s, 0.1, 50L, 1e-7)", m$x, m$y), call)
}
for (nm in names(response_values)) {
  v <- response_values[[nm]]
  add(paste0("lasso_fista/y/", nm),
      sprintf("lasso_fista(X17, %s, 0.1, 50L)", v$y), names_arg("y"))
  add(paste0(".Call fit/y/", nm),
      sprintf("call_fit(X17, %s, 0.1, 50L, 1e-7)", v$y),
      if (identical(v$call, "runs")) fit_ok() else v$call)
}
targets <- c(lambda = "double", max_iter = "integer", tol = "double")
for (arg in names(fit_args)) {
  rows <- scalar_cases(arg, targets[[arg]])
  # NA and NaN: refused by the R functions; the core accepts a NaN lambda
  # and refuses an NA max_iter or tol.
  rows[["NA"]] <- list(code = "NA", r = names_arg(arg),
                  call = if (arg == "lambda") all_zero_fit
                         else core_refusal("kovra_lasso_fista"))
  rows[["NaN"]] <- list(code = "NaN", r = names_arg(arg),
                   call = if (arg == "lambda") all_zero_fit
                          else core_refusal("kovra_lasso_fista"))
  rows$negative <- list(code = "-1", r = names_arg(arg),
                        call = core_refusal("kovra_lasso_fista"))
  for (nm in names(rows)) {
    args <- fit_args
    args[[arg]] <- rows[[nm]]$code
    add(sprintf("lasso_fista/%s/%s", arg, nm),
        sprintf("lasso_fista(X17, y17, %s, %s, %s)", args[["lambda"]],
                args[["max_iter"]], args[["tol"]]), rows[[nm]]$r)
    add(sprintf(".Call fit/%s/%s", arg, nm),
        sprintf("call_fit(X17, y17, %s, %s, %s)", args[["lambda"]],
                args[["max_iter"]], args[["tol"]]), rows[[nm]]$call)
  }
}
add("lasso_fista/lambda/Inf", "lasso_fista(X17, y17, Inf)", names_arg("lambda"))
add(".Call fit/lambda/Inf", "call_fit(X17, y17, Inf, 50L, 1e-7)", all_zero_fit)
add("lasso_fista/max_iter/fraction", "lasso_fista(X17, y17, 0.1, 2.5)",
    names_arg("max_iter"))
add(".Call fit/max_iter/fraction", "call_fit(X17, y17, 0, 2.9, 1e-12)$iterations",
    gives(function(v) identical(v, 2L), "2L (2.9 truncated)"))
add("lasso_fista/max_iter/huge", "lasso_fista(X17, y17, 0.1, 1e10)",
    names_arg("max_iter"))
# A relative tolerance lies in (0, 1) for the R functions; the routines
# accept any tol > 0.
tol_outside <- c(zero = "0", one = "1", large = "2", `Inf` = "Inf")
for (nm in names(tol_outside)) {
  add(paste0("lasso_fista/tol/", nm),
      sprintf("lasso_fista(X17, y17, 0.1, tol = %s)", tol_outside[[nm]]),
      names_arg("tol"))
  add(paste0("session_fit/tol/", nm),
      sprintf("session_fit(live_session(), 0.1, tol = %s)", tol_outside[[nm]]),
      names_arg("tol"))
}
add(".Call fit/tol/Inf", "call_fit(X17, y17, 0.1, 50L, Inf)$iterations",
    gives(function(v) identical(v, 1L), "1L"))
# Degenerate but valid shapes.
add("lasso_fista/X/one_row", "lasso_fista(X17[1, , drop = FALSE], 2, 0.1)",
    fit_ok())
add("lasso_fista/X/one_column", "lasso_fista(X17[, 1, drop = FALSE], y17, 0.1)",
    fit_ok(1))
add("lasso_fista/X/integer", "lasso_fista(round(X17) + 0L, y17, 0.1)", fit_ok())
add("lasso_fista/X/logical", "lasso_fista(X17 > 0, y17, 0.1)", fit_ok())
add("lasso_fista/y/column_matrix", "lasso_fista(X17, cbind(y17), 0.1)", fit_ok())
add(".Call fit/X/one_row", "call_fit(X17[1, , drop = FALSE], 2, 0.1, 50L, 1e-7)",
    fit_ok())
add(".Call fit/X/one_column",
    "call_fit(X17[, 1, drop = FALSE], y17, 0.1, 50L, 1e-7)", fit_ok(1))
add(".Call fit/arity", "call_fit(X17, y17, 0.1, 50L)", fails(
  "Incorrect number of arguments (4), expecting 5 for '_kovra_lasso_fista_cpp'"))
add(".Call/unregistered symbol", '.Call("kovra_dot", PACKAGE = "kovra")',
    fails('"kovra_dot" not available for .Call() for package "kovra"'))

# Sessions: the session argument -----------------------------------------
bad_sessions <- c(
  character = '"a"', number = "1", `NA` = "NA", `NaN` = "NaN", list = "list(1)",
  data.frame = "data.frame(a = 1)", `function` = "function(x) x",
  environment = "new.env()", `NULL` = "NULL",
  classed_list = 'structure(list(), class = "kovra_session")'
)
not_a_session <- library_error(
  "'session' is not a valid kovra session (external pointer)")
already_destroyed <- library_error("this kovra session has already been destroyed")
restored_why <- paste(
  "restored from a saved copy (by readRDS(), load() or unserialize()) or",
  "made in another R process; a session lives only in the R process that",
  "created it: create a new one with session_create() and load the data",
  "again with session_set_data()")
# The routines call a restored handle destroyed (their callers match on
# that); the exported functions say only why.
restored_elsewhere <- library_error(paste("this kovra session was",
                                          restored_why))
restored_routine <- library_error(paste(
  "this kovra session has already been destroyed: it was", restored_why))
for (nm in names(bad_sessions)) {
  s <- bad_sessions[[nm]]
  add(paste0("session_set_data/session/", nm),
      sprintf("session_set_data(%s, X17, y17)", s), names_arg("session"))
  add(paste0("session_fit/session/", nm),
      sprintf("session_fit(%s, 0.1)", s), names_arg("session"))
  add(paste0("session_destroy/session/", nm),
      sprintf("is.null(session_destroy(%s)) || TRUE", s), is_true)
  add(paste0(".Call load/session/", nm),
      sprintf("call_load(%s, X17, y17)", s), not_a_session)
  add(paste0(".Call session fit/session/", nm),
      sprintf("call_sfit(%s, 0.1, 0L, 50L, 1e-7)", s), not_a_session)
  add(paste0(".Call destroy/session/", nm),
      sprintf(".Call(K$`_kovra_session_destroy_cpp`, %s)", s), returns_null)
}
handles <- list(
  destroyed = list(code = "destroyed_session()", r = already_destroyed,
                   call = already_destroyed),
  restored = list(code = "restored_session()", r = restored_elsewhere,
                  call = restored_routine),
  restored_destroyed = list(
    code = "unserialize(serialize(destroyed_session(), NULL))",
    r = already_destroyed, call = already_destroyed),
  null_pointer = list(
    code = 'unserialize(serialize(foreign_pointer("kovra_session"), NULL))',
    r = restored_elsewhere, call = restored_routine),
  foreign = list(code = 'foreign_pointer("kovra_session")',
                 r = not_a_session, call = not_a_session),
  foreign_unclassed = list(code = "foreign_pointer()", r = names_arg("session"),
                           call = not_a_session)
)
for (nm in names(handles)) {
  h <- handles[[nm]]
  add(paste0("session_set_data/handle/", nm),
      sprintf("session_set_data(%s, X17, y17)", h$code), h$r)
  add(paste0("session_fit/handle/", nm),
      sprintf("session_fit(%s, 0.1)", h$code), h$r)
  add(paste0(".Call load/handle/", nm),
      sprintf("call_load(%s, X17, y17)", h$code), h$call)
  add(paste0(".Call session fit/handle/", nm),
      sprintf("call_sfit(%s, 0.1, 0L, 50L, 1e-7)", h$code), h$call)
  add(paste0("session_destroy/handle/", nm),
      sprintf("h <- %s; session_destroy(h); session_destroy(h); TRUE", h$code),
      is_true)
  add(paste0("print/handle/", nm),
      sprintf("capture.output(K$print.kovra_session(%s))", h$code),
      gives(function(v) length(v) == 1 && grepl("^<kovra session: ", v),
            "one line <kovra session: ...>"))
}

# Sessions: data ----------------------------------------------------------
for (nm in names(matrix_values)) {
  m <- matrix_values[[nm]]
  call <- switch(class(m$call)[1], character = switch(
    m$call, refused = core_refusal("kovra_session_set_data"),
    runs = returns_null), m$call)
  add(paste0("session_set_data/X/", nm),
      sprintf("session_set_data(live_session(), %s, %s)", m$x, m$y),
      names_arg("X"))
  add(paste0(".Call load/X/", nm),
      sprintf("call_load(live_session(), %s, %s)", m$x, m$y), call)
}
for (nm in names(response_values)) {
  v <- response_values[[nm]]
  call <- if (identical(v$call, "runs")) returns_null else v$call
  add(paste0("session_set_data/y/", nm),
      sprintf("session_set_data(live_session(), X17, %s)", v$y), names_arg("y"))
  add(paste0(".Call load/y/", nm),
      sprintf("call_load(live_session(), X17, %s)", v$y), call)
}
# A refused load keeps the earlier data, attributes and stored solution.
add("session_set_data/refused load keeps the session",
    paste("s <- live_session(); a <- session_fit(s, 0.1)",
          "try(session_set_data(s, X17[, 1:2], y17[-1]), silent = TRUE)",
          "try(call_load(s, X17[, 0, drop = FALSE], y17), silent = TRUE)",
          "b <- session_fit(s, 0.1, warm_start = TRUE)",
          "list(attr(s, 'kovra_p'), attr(s, 'kovra_n'), length(b$beta), b$iterations)",
          sep = "; "),
    gives(function(v) identical(v[1:3], list(3L, 17L, 3L)) && v[[4]] >= 2L,
          "kovra_p 3L, kovra_n 17L, 3 coefficients, warm start (>= 2 iterations)"))
add("session_set_data/degenerate shapes",
    paste("s <- session_create()",
          "session_set_data(s, X17[1, , drop = FALSE], 2)",
          "a <- length(session_fit(s, 0.1)$beta)",
          "session_set_data(s, X17[, 1, drop = FALSE], y17)",
          "c(a, length(session_fit(s, 0.1)$beta))", sep = "; "),
    gives(function(v) identical(v, c(3L, 1L)), "3 then 1 coefficients"))

# Sessions: fit arguments -------------------------------------------------
sfit_args <- c(lambda = "0.1", warm_start = "FALSE", max_iter = "50L",
               tol = "1e-7")
sfit_targets <- c(lambda = "double", warm_start = "integer",
                  max_iter = "integer", tol = "double")
for (arg in names(sfit_args)) {
  rows <- scalar_cases(arg, sfit_targets[[arg]])
  refused <- core_refusal("kovra_session_fit")
  rows[["NA"]] <- list(code = "NA", r = names_arg(arg), call = switch(
    arg, lambda = all_zero_fit, warm_start = fit_ok(), refused))
  rows[["NaN"]] <- list(code = "NaN", r = names_arg(arg), call = switch(
    arg, lambda = all_zero_fit, warm_start = fit_ok(), refused))
  rows$negative <- list(code = "-1", r = names_arg(arg), call = switch(
    arg, warm_start = fit_ok(), refused))
  for (nm in names(rows)) {
    args <- sfit_args
    args[[arg]] <- rows[[nm]]$code
    call_args <- args
    if (arg != "warm_start") call_args[["warm_start"]] <- "0L"
    add(sprintf("session_fit/%s/%s", arg, nm),
        sprintf("session_fit(live_session(), %s)",
                paste(names(args), args, sep = " = ", collapse = ", ")),
        rows[[nm]]$r)
    add(sprintf(".Call session fit/%s/%s", arg, nm),
        sprintf("call_sfit(live_session(), %s)", paste(call_args, collapse = ", ")),
        rows[[nm]]$call)
  }
}
add("session_fit/warm_start/number", "session_fit(live_session(), 0.1, 1)",
    names_arg("warm_start"))
add("session_fit/no data", "session_fit(session_create(), 0.1)",
    library_error("session has no data; call session_set_data() first"))
add(".Call session fit/no data", "call_sfit(session_create(), 0.1, 0L, 50L, 1e-7)",
    library_error("session has no data; call session_set_data() first"))
add(".Call session fit/arity", "call_sfit(live_session(), 0.1)", fails(
  "Incorrect number of arguments (2), expecting 5 for '_kovra_session_fit_cpp'"))

# A changed "kovra_p" attribute never sizes the coefficients.
mismatch <- function(value) library_error(sprintf(paste0(
  "the \"kovra_p\" attribute of this session (%d) does not match its data ",
  "(3 columns); do not change a session's attributes, or load the data ",
  "again with session_set_data()"), value))
# The session holds data: an attribute that no longer reads as a count was
# changed, never "no data".
changed <- library_error(paste0(
  "the \"kovra_p\" attribute of this session was changed or removed (it ",
  "held its number of columns, 3); do not change a session's attributes, ",
  "or load the data again with session_set_data()"))
kovra_p_values <- list(
  larger = list(code = "10L", expect = mismatch(10L)),
  smaller = list(code = "1L", expect = mismatch(1L)),
  huge = list(code = ".Machine$integer.max", expect = mismatch(.Machine$integer.max)),
  zero = list(code = "0L", expect = mismatch(0L)),
  negative = list(code = "-3L", expect = mismatch(-3L)),
  `NA` = list(code = "NA_integer_", expect = changed),
  absent = list(code = "NULL", expect = changed),
  beyond_int = list(code = "3e10", expect = changed),
  text = list(code = '"abc"', expect = changed),
  text_number = list(code = '"3"', expect = fit_ok()),
  double = list(code = "3", expect = fit_ok()),
  list = list(code = "list(3L)", expect = changed),
  raw = list(code = "as.raw(3)", expect = changed)
)
for (nm in names(kovra_p_values)) {
  v <- kovra_p_values[[nm]]
  setup <- sprintf("s <- live_session(); attr(s, \"kovra_p\") <- %s", v$code)
  add(paste0("session_fit/kovra_p/", nm),
      sprintf("%s; session_fit(s, 0.1)", setup), v$expect)
  add(paste0(".Call session fit/kovra_p/", nm),
      sprintf("%s; call_sfit(s, 0.1, 1L, 50L, 1e-7)", setup), v$expect)
}
# The row count describes the session too; print() must not show a changed
# one as the truth.
add("session_fit/kovra_n/changed",
    "s <- live_session(); attr(s, 'kovra_n') <- 5L; session_fit(s, 0.1)",
    library_error(paste0(
      "the \"kovra_n\" attribute of this session (5) does not match its ",
      "data (17 rows); do not change a session's attributes, or load the ",
      "data again with session_set_data()")))
add("print/kovra_n/changed",
    "s <- live_session(); attr(s, 'kovra_n') <- 5L; capture.output(print(s))",
    gives(function(v) identical(v, paste(
      "<kovra session: its \"kovra_p\" or \"kovra_n\" attribute was changed;",
      "load the data again with session_set_data()>")), "the handle altered"))
add("session_fit/class removed",
    "s <- live_session(); class(s) <- NULL; session_fit(s, 0.1)",
    fails(paste(
      "'session' must be a kovra session from session_create(), not an",
      "external pointer without the class \"kovra_session\"; do not change",
      "the attributes of a session's handle")))

# Lifetime: the namespace and the library going away under live handles ----
add("lifetime/unload namespace, then collect",
    paste("s <- live_session(); d <- destroyed_session()",
          "unloadNamespace('kovra'); rm(s, d); invisible(gc())",
          "suppressPackageStartupMessages(library(kovra))",
          "K <<- asNamespace('kovra'); length(session_fit(live_session(), 0.1)$beta)",
          sep = "; "),
    gives(function(v) identical(v, 3L), "a working fit after reloading"))
add("lifetime/handle kept across unload and reload",
    paste("s <- live_session(); unloadNamespace('kovra')",
          "suppressPackageStartupMessages(library(kovra)); K <<- asNamespace('kovra')",
          "invisible(gc()); length(session_fit(s, 0.1, warm_start = TRUE)$beta)",
          sep = "; "),
    gives(function(v) identical(v, 3L), "the old handle still fits"))
# The library has no unload hook. library.dynam.unload() does not unmap
# kovra.so either: Armadillo's inline statics are unique symbols, which make
# the C library keep the object loaded, so finalizers that run later still
# find their code.
add("lifetime/unload the shared library, then collect",
    paste("s <- live_session(); lib <- dirname(find.package('kovra'))",
          "unloadNamespace('kovra'); library.dynam.unload('kovra', file.path(lib, 'kovra'))",
          "rm(s); invisible(gc())",
          "suppressPackageStartupMessages(library(kovra)); K <<- asNamespace('kovra')",
          "length(session_fit(live_session(), 0.1)$beta)", sep = "; "),
    gives(function(v) identical(v, 3L), "a working fit after reloading"))
add("lifetime/handles alive at exit", paste(
  "keep <<- lapply(1:20, function(i) live_session()); TRUE"), is_true)

# Paths and cross-validation ------------------------------------------------
# The same wrong values against every argument of kovra() and cv_kovra(),
# and against the arguments of the methods of their results. Each is refused
# by an error that names the argument, except where a value is documented as
# valid (a data frame of numbers as x, NULL or several values as lambda, an
# unbounded limit, ...).
is_path <- gives(function(v) inherits(v, "kovra"), "a \"kovra\" path")
is_cv <- gives(function(v) inherits(v, "cv_kovra"), "a \"cv_kovra\" result")
hostile_values <- c(
  character = '"a"', list = "list(1)", data.frame = "data.frame(a = 1)",
  `function` = "function(x) x", environment = "new.env()", `NULL` = "NULL",
  `NA` = "NA", `NaN` = "NaN", length2 = "c(1, 2)", length0 = "numeric(0)",
  negative = "-1", `Inf` = "Inf")
path_calls <- list(
  kovra = list(
    call = "kovra(X17, y17, %s)", result = is_path,
    args = c(lambda = "lambda", nlambda = "nlambda",
             lambda.min.ratio = "lambda.min.ratio", intercept = "intercept",
             standardize = "standardize", maxit = "maxit", thresh = "thresh",
             alpha = "alpha", weights = "weights", offset = "offset",
             dfmax = "dfmax", pmax = "pmax", exclude = "exclude",
             penalty.factor = "penalty.factor",
             lower.limits = "lower.limits", upper.limits = "upper.limits",
             family = "family", algorithm = "algorithm",
             progress = "progress"),
    # No limit on the size of the model; no weights, offset or exclusions;
    # unbounded coefficients.
    valid = list(lambda = c("NULL", "length2"), dfmax = "Inf", pmax = "Inf",
                 weights = "NULL", offset = "NULL",
                 exclude = c("NULL", "length2", "length0"),
                 lower.limits = c("negative"), upper.limits = c("Inf"))),
  cv_kovra = list(
    call = "cv_kovra(X17, y17, nlambda = 5, %s)",
    result = is_cv,
    args = c(nfolds = "nfolds", foldid = "foldid", keep = "keep",
             type.measure = "type.measure"),
    valid = list(foldid = "NULL")),
  predict = list(
    call = "predict(kovra(X17, y17, nlambda = 5), X17, %s)",
    result = gives(is.matrix, "a matrix of predictions"),
    args = c(s = "s", exact = "exact"),
    valid = list(s = c("NULL", "length2"))),
  predict_newx = list(
    call = "predict(kovra(X17, y17, nlambda = 5), %s)",
    result = gives(is.matrix, "a matrix of predictions"),
    args = c(newx = "newx"), valid = list()),
  coef = list(
    call = "coef(kovra(X17, y17, nlambda = 5), %s)",
    result = gives(function(v) is.matrix(v) || inherits(v, "Matrix"),
                   "a matrix of coefficients"),
    args = c(s = "s"), valid = list(s = c("NULL", "length2")))
)
for (fn in names(path_calls)) {
  pc <- path_calls[[fn]]
  for (arg in names(pc$args)) {
    for (nm in names(hostile_values)) {
      valid <- nm %in% pc$valid[[arg]]
      add(sprintf("%s/%s/%s", fn, arg, nm),
          sprintf(pc$call, sprintf("%s = %s", pc$args[[arg]], hostile_values[[nm]])),
          if (valid) pc$result else names_arg(arg))
    }
  }
}
for (nm in names(matrix_values)) {
  m <- matrix_values[[nm]]
  add(paste0("kovra/x/", nm), sprintf("kovra(%s, %s, nlambda = 5)", m$x, m$y),
      if (nm == "data.frame") is_path else names_arg("x"))
  add(paste0("cv_kovra/x/", nm),
      sprintf("cv_kovra(%s, %s, nfolds = 3, nlambda = 5)", m$x, m$y),
      if (nm == "data.frame") is_cv else names_arg("x"))
}
for (nm in names(response_values)) {
  add(paste0("kovra/y/", nm),
      sprintf("kovra(X17, %s, nlambda = 5)", response_values[[nm]]$y),
      names_arg("y"))
  add(paste0("cv_kovra/y/", nm),
      sprintf("cv_kovra(X17, %s, nfolds = 3, nlambda = 5)",
              response_values[[nm]]$y), names_arg("y"))
}
add("kovra/x/one_column", "kovra(X17[, 1, drop = FALSE], y17, nlambda = 5)",
    is_path)
add("kovra/x/sparse", "kovra(Matrix::Matrix(X17, sparse = TRUE), y17, nlambda = 5)",
    is_path)
# A sparse column with mean 1e8 and spread about 1: centred through raw
# products it is rounding, and NaN coefficients must never pass as
# certified.
add("kovra/x/sparse, mean dwarfs spread",
    paste0("{X <- X17; X[, 2] <- X[, 2] + 1e8; ",
           "list(kovra(Matrix::Matrix(X, sparse = TRUE), y17), kovra(X, y17))}"),
    gives(function(v) {
      !anyNA(v[[1]]$beta) && all(v[[1]]$converged) &&
        isTRUE(all.equal(as.matrix(v[[1]]$beta), as.matrix(v[[2]]$beta),
                         tolerance = 1e-6))
    }, "the dense path, certified, without NaN"))
# Slots tampered with after construction (`@<-` does not validate): the
# column starts must be read as untrusted.
for (tamper in list(
  list(id = "ends past the values", code = "S@p[length(S@p)] <- 100000L"),
  list(id = "columns out of order", code = "S@p[2] <- S@p[3] + 1L"))) {
  add(paste0("kovra/x/sparse, ", tamper$id),
      sprintf("{S <- Matrix::Matrix(X17, sparse = TRUE); %s; kovra(S, y17, nlambda = 5)}",
              tamper$code),
      fails(pattern = "is a malformed dgCMatrix"))
}
# A cross-validation fold's Gram handed to the engine: every size and row
# index is checked before anything reads through it.
fold_gram <- "G <- K$full_gram(X17, NULL)"
fold_path <- function(fold, x = "X17") {
  sprintf("{%s; K$engine_path(%s, y17, nlambda = 5, fold = %s)}", fold_gram,
          x, fold)
}
for (case in list(
  list(id = "row 0", fold = "list(G$gram, G$centre, c(0L, 3L))",
       pattern = "increasing, within 1..17"),
  list(id = "row past the end", fold = "list(G$gram, G$centre, 18L)",
       pattern = "increasing, within 1..17"),
  list(id = "rows out of order", fold = "list(G$gram, G$centre, c(5L, 2L))",
       pattern = "increasing, within 1..17"),
  list(id = "row twice", fold = "list(G$gram, G$centre, c(2L, 2L))",
       pattern = "increasing, within 1..17"),
  list(id = "NA row", fold = "list(G$gram, G$centre, NA_integer_)",
       pattern = "increasing, within 1..17"),
  list(id = "double rows", fold = "list(G$gram, G$centre, c(1, 2))",
       pattern = "fewer than 17 integers"),
  list(id = "every row", fold = "list(G$gram, G$centre, 1:17)",
       pattern = "fewer than 17 integers"),
  list(id = "Gram too small", fold = "list(diag(2), G$centre, 1:3)",
       pattern = "must be 3 x 3 with 3 centres"),
  list(id = "centres too few", fold = "list(G$gram, 1, 1:3)",
       pattern = "must be 3 x 3 with 3 centres"),
  list(id = "short list", fold = "list(G$gram, G$centre)",
       pattern = "must be a list of gram, centre and held rows"),
  list(id = "not a list", fold = "1:3",
       pattern = "must be a list of gram, centre and held rows"))) {
  add(paste0("engine/fold/", case$id), fold_path(case$fold),
      fails(pattern = case$pattern))
}
add("engine/fold/valid", fold_path("list(G$gram, G$centre, c(1L, 5L, 9L))"),
    gives(function(v) is.list(v) && isTRUE(v$gram),
          "a path fitted on the fold's Gram"))
# A column whose spread sits in one held-out row: the whole data's Gram
# less the held-out part would be rounding for it, so the fold's path must
# still be the path fitted on a copy of its rows, certified.
add("engine/fold/spread held out",
    paste0("{X <- X17; X[, 1] <- X[, 1] * 1e-3; X[5, 1] <- 999999; ",
           "G <- K$full_gram(X, NULL); ",
           "list(K$engine_path(X, y17, nlambda = 5, ",
           "fold = list(G$gram, G$centre, c(2L, 5L, 9L))), ",
           "K$engine_path(X[-c(2, 5, 9), ], y17[-c(2, 5, 9)], nlambda = 5))}"),
    gives(function(v) {
      isTRUE(v[[1]]$gram) && all(v[[1]]$converged) &&
        isTRUE(all.equal(as.matrix(v[[1]]$beta), as.matrix(v[[2]]$beta),
                         tolerance = 1e-6))
    }, "the path of a copy of the fold's rows, certified"))
add("engine/fold/sparse x, no Gram",
    fold_path("list(NULL, NULL, c(2L, 3L))",
              "Matrix::Matrix(X17, sparse = TRUE)"),
    gives(function(v) is.list(v) && length(v$lambda) >= 1L,
          "a path fitted with the fold's rows at weight 0"))
add("engine/fold/Gram without centres",
    fold_path("list(G$gram, NULL, 1:3)"),
    fails(pattern = "must be 3 x 3 with 3 centres"))
add("engine/fold/sparse x",
    fold_path("list(G$gram, G$centre, 1:3)",
              "Matrix::Matrix(X17, sparse = TRUE)"),
    fails(pattern = "a fold's Gram needs a double matrix or big.matrix 'x'"))
# A big.matrix reaches the native side through its pointer: the routines
# that read it check the pointer, the type and every index first.
if (requireNamespace("bigmemory", quietly = TRUE)) {
  big17 <- "bigmemory::as.big.matrix(X17, type = \"double\")"
  dead17 <- sprintf("unserialize(serialize(%s, NULL))", big17)
  product <- function(x, rows, cols, beta) {
    sprintf("K$big_matrix_product(%s, %s, %s, %s)", x, rows, cols, beta)
  }
  for (case in list(
    list(id = "product/row 0", code = product(big17, "0L", "NULL",
                                              "matrix(1, 3, 2)"),
         pattern = "row indices must lie within 1..17"),
    list(id = "product/NA row", code = product(big17, "NA_integer_", "NULL",
                                               "matrix(1, 3, 2)"),
         pattern = "row indices must lie within 1..17"),
    list(id = "product/column past the end",
         code = product(big17, "NULL", "c(1L, 4L)", "matrix(1, 2, 2)"),
         pattern = "column indices must lie within 1..3"),
    list(id = "product/columns and beta disagree",
         code = product(big17, "NULL", "1:3", "matrix(1, 2, 2)"),
         pattern = "'cols' must be 2 integers"),
    list(id = "product/beta too short",
         code = product(big17, "NULL", "NULL", "matrix(1, 2, 2)"),
         pattern = "'beta' must have 3 rows"),
    list(id = "product/dead pointer",
         code = product(dead17, "NULL", "NULL", "matrix(1, 3, 2)"),
         pattern = "pointer is no longer valid"),
    list(id = "product/a matrix",
         code = product("X17", "NULL", "NULL", "matrix(1, 3, 2)"),
         pattern = "'x' must be a big.matrix"),
    list(id = "scan/a matrix",
         code = ".External(K$`_kovra_big_matrix_scan`, X17, \"x\")",
         pattern = "'x' must be a big.matrix"),
    list(id = "scan/dead pointer",
         code = sprintf(".External(K$`_kovra_big_matrix_scan`, %s, \"x\")",
                        dead17),
         pattern = "pointer is no longer valid"),
    list(id = "engine/dead pointer",
         code = sprintf("K$engine_path(%s, y17, nlambda = 5)", dead17),
         pattern = "pointer is no longer valid"),
    list(id = "engine/integer type",
         code = paste0("K$engine_path(bigmemory::as.big.matrix(X17, type = ",
                       "\"integer\"), y17, nlambda = 5)"),
         pattern = "of type \"integer\""),
    list(id = "gram/dead pointer",
         code = sprintf("K$full_gram(%s, NULL)", dead17),
         pattern = "pointer is no longer valid"))) {
    add(paste0("big.matrix/", case$id), case$code,
        fails(pattern = case$pattern))
  }
  add("big.matrix/fold on the whole data's Gram",
      sprintf(paste0("{B <- %s; G <- K$full_gram(B, NULL); ",
                     "K$engine_path(B, y17, nlambda = 5, ",
                     "fold = list(G$gram, G$centre, c(1L, 5L, 9L)))}"), big17),
      gives(function(v) is.list(v) && isTRUE(v$gram),
            "a path fitted on the fold's Gram"))
}
for (case in list(
  list(id = "sparse x", call = "Matrix::Matrix(X17, sparse = TRUE), NULL",
       pattern = "'x' must be a double matrix"),
  list(id = "integer x", call = "matrix(1:6, 3), NULL",
       pattern = "'x' must be a double matrix"),
  list(id = "short weights", call = "X17, c(1, 2)",
       pattern = "'weights' must be NULL or a double vector of length 17"),
  list(id = "negative weight", call = "X17, c(-1, rep(1, 16))",
       pattern = "'weights' must be finite and at least 0"),
  list(id = "zero weights", call = "X17, rep(0, 17)",
       pattern = "'weights' must not all be 0"))) {
  add(paste0("engine/full Gram/", case$id),
      sprintf(".External(K$`_kovra_engine_gram`, %s)", case$call),
      fails(pattern = case$pattern))
}
add("kovra/x/non-numeric data frame",
    "kovra(data.frame(a = letters[1:17], b = 1:17), y17, nlambda = 5)",
    names_arg("x"))
add("kovra/x/huge column", "kovra(X17 * c(1, 1e200, 1)[col(X17)], y17)",
    names_arg("x"))
add("kovra/unknown argument", "kovra(X17, y17, lambda_min_ratio = 0.1)",
    names_arg("lambda_min_ratio"))
# What the engine finds out itself is said in the user's terms, never in
# its own ("kovra_no_path: ...").
plain <- function(pattern) {
  fails(pattern = pattern, class = c("simpleError", "error", "condition"))
}
add("kovra/limits 0 and 0",
    "kovra(X17, y17, lower.limits = 0, upper.limits = 0)",
    plain("widen the limits of at least one column"))
add("kovra/one weight of 1e200",
    "kovra(X17, y17, weights = c(1e200, rep(1, 16)))",
    plain("row 1 has weight 1e+200 and the other rows 16 together"))
add("kovra/thresh 1e-300", "kovra(X17, y17, thresh = 1e-300)",
    plain("'thresh' is 1e-300, below the 1e-14"))
add("kovra/nlambda integer.max", "kovra(X17, y17, nlambda = .Machine$integer.max)",
    plain("'nlambda' is 2147483647, more penalties than the 10000"))
add("kovra/pmax 1 before the first given penalty",
    "kovra(X17, y17, lambda = c(0.1, 0.01), pmax = 1)",
    plain("no penalty could be fitted within pmax = 1"))
add("kovra/dfmax 0", "length(kovra(X17, y17, dfmax = 0)$lambda)",
    gives(function(v) identical(v, 5L), "the five penalties glmnet keeps"))
add("kovra/pmax 0", "suppressWarnings(kovra(X17, y17, pmax = 0))$df",
    gives(function(v) identical(v, 0L), "the first penalty alone"))
# Data at the edges of double precision, and tolerances at the edges of
# what a fit can meet: refused by name, or a fit whose converged flag is
# true only where its coefficients are optimal.
for (case in list(
  list(id = "column of 1e300", code = "X17 * c(1, 1e300, 1)[col(X17)]",
       y = "y17", expect = names_arg("X")),
  list(id = "columns of 1e-300", code = "X17 * 1e-300", y = "y17",
       expect = names_arg("X")),
  list(id = "y of 1e300", code = "X17", y = "y17 * 1e300",
       expect = names_arg("y")),
  list(id = "spread of 1e-300 about 1",
       code = "cbind(1 + 1e-300 * X17[, 1], X17[, 2:3])", y = "y17",
       expect = fit_ok()))) {
  add(paste0("lasso_fista/X/", case$id),
      sprintf("lasso_fista(%s, %s, 0.1)", case$code, case$y), case$expect)
  add(paste0("session_set_data/X/", case$id),
      sprintf("session_set_data(session_create(), %s, %s)", case$code,
              case$y),
      if (case$expect$type == "value") {
        gives(function(v) inherits(v, "kovra_session"), "the handle")
      } else {
        case$expect
      })
}
add("lasso_fista/tol/1e-320",
    "f <- lasso_fista(X17, y17, 0.1, tol = 1e-320); f$converged",
    is_true)
add(".Call fit/tol/1e-320",
    "call_fit(X17, y17, 0.1, 100000L, 1e-320)$converged", is_true)
add("cv_kovra/nfolds/more than rows", "cv_kovra(X17, y17, nfolds = 18)",
    names_arg("nfolds"))

# Other routines --------------------------------------------------------------
add("cuda_available/argument", "cuda_available(1)",
    fails(pattern = "unused argument"))
add("pool_shutdown/argument", "pool_shutdown(1)",
    fails(pattern = "unused argument"))
add("session_create/argument", "session_create(1)",
    fails(pattern = "unused argument"))
add(".Call cuda/arity", ".Call(K$`_kovra_cuda_available_cpp`, 1)", fails(
  "Incorrect number of arguments (1), expecting 0 for '_kovra_cuda_available_cpp'"))
add(".Call pool/arity", ".Call(K$`_kovra_pool_shutdown_cpp`, NULL)", fails(
  "Incorrect number of arguments (1), expecting 0 for '_kovra_pool_shutdown_cpp'"))
add(".Call create/arity", ".Call(K$`_kovra_session_create_cpp`, NULL)", fails(
  "Incorrect number of arguments (1), expecting 0 for '_kovra_session_create_cpp'"))
add(".Call destroy/arity", ".Call(K$`_kovra_session_destroy_cpp`)", fails(
  "Incorrect number of arguments (0), expecting 1 for '_kovra_session_destroy_cpp'"))

# Last: after all of the above, the random-number-generator scope is
# balanced and a fit gives the hand-worked answer for X = diag(3, 1),
# y = (3, 1), lambda = 0.5: beta = (8/9, 0), objective 13/18.
add("after all/RNG scope balanced", "rng_balanced()", is_true)
add("after all/fit still right",
    paste("a <- lasso_fista(diag(c(3, 1)), c(3, 1), 0.5, 1000L, 1e-8)",
          "s <- session_create(); session_set_data(s, diag(c(3, 1)), c(3, 1))",
          "b <- session_fit(s, 0.5, max_iter = 1000L, tol = 1e-8)",
          "list(a$beta, a$objective, b$beta, b$objective)", sep = "; "),
    gives(function(v) {
      isTRUE(all.equal(v[[1]], c(8 / 9, 0))) &&
        isTRUE(all.equal(v[[2]], 13 / 18)) &&
        isTRUE(all.equal(v[[3]], c(8 / 9, 0))) &&
        isTRUE(all.equal(v[[4]], 13 / 18))
    }, "beta (8/9, 0) and objective 13/18 from both fits"))

# ---- Running and checking ----------------------------------------------------

describe <- function(res) {
  if (!is.null(res$crash)) return(paste("CRASH:", res$crash))
  if (!is.null(res$error)) {
    return(sprintf("error [%s]: %s", paste(res$class, collapse = ", "),
                   res$error))
  }
  paste("value:", paste(utils::capture.output(str(res$value)), collapse = " "))
}

verdict <- function(expect, res) {
  if (is.null(res)) return("the case did not run")
  if (!is.null(res$crash)) return(describe(res))
  if (expect$type == "value") {
    if (!is.null(res$error) || !isTRUE(expect$check(res$value))) {
      return(sprintf("expected %s, got %s", expect$what, describe(res)))
    }
    return(NULL)
  }
  if (is.null(res$error)) {
    return(sprintf("expected an error, got %s", describe(res)))
  }
  bad <- (!is.null(expect$message) && !identical(res$error, expect$message)) ||
    (!is.null(expect$pattern) && !grepl(expect$pattern, res$error, fixed = TRUE)) ||
    (!is.null(expect$class) && !identical(res$class, expect$class))
  if (bad) {
    want <- c(if (!is.null(expect$message)) sprintf("message %s", encodeString(expect$message, quote = '"')),
              if (!is.null(expect$pattern)) sprintf("a message containing %s", expect$pattern),
              if (!is.null(expect$class)) sprintf("class [%s]", paste(expect$class, collapse = ", ")))
    return(sprintf("expected %s; got %s", paste(want, collapse = " and "),
                   describe(res)))
  }
  NULL
}

test_that("hostile input ends in a clear error or a documented result, never a crash", {
  skip_if_not(file.exists(rscript), "no Rscript beside this R")
  results <- run_table(lapply(cases, function(c) c[c("id", "code")]))
  for (case in cases) {
    problem <- verdict(case$expect, results[[case$id]])
    expect(is.null(problem),
           sprintf("%s\n  code: %s\n  %s", case$id, case$code, problem))
  }
  exit <- results[["<exit>"]]
  expect(is.null(exit), if (is.null(exit)) "" else exit$crash)
})
