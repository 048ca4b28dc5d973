#' Fitting sessions: load once, fit many penalties
#'
#' A fitting session holds its own copy of `X` and `y` and the FISTA step size
#' worked out when the data were loaded, so each fit only iterates. With
#' `warm_start = TRUE` a fit starts from the coefficients of the previous fit
#' on the same data, which makes a decreasing sequence of penalties much
#' cheaper than fitting each from zero.
#'
#' * `session_create()` opens an empty session and returns its handle.
#' * `session_set_data()` copies `X` and `y` into the session, replacing any
#'   data loaded before (and forgetting the stored coefficients).
#' * `session_fit()` fits the lasso for one `lambda` on the loaded data. The
#'   fit and its stopping test are those of [lasso_fista()]; a warm start
#'   begins from the stored coefficients (from zero when there are none) and
#'   applies the stopping test from the second iteration on.
#' * `session_destroy()` releases the session's memory at once. A handle
#'   that is simply dropped is released when R collects it, so calling it is
#'   optional. A destroyed session cannot be used again.
#'
#' A session lives only in the R process that created it: its data are not
#' saved with the handle. A handle restored by [readRDS()], [load()] or
#' [unserialize()], or sent to another process (as parallel workers
#' receive their arguments), refuses to fit; create a new session there
#' with `session_create()` and `session_set_data()`.
#'
#' A fit can be interrupted (Ctrl-C, or Esc in the R GUIs). The session
#' keeps its data and the coefficients of its last finished fit, so the next
#' warm start begins from those.
#'
#' Do not change the attributes of a handle: a fit refuses a handle whose
#' `"kovra_p"` or `"kovra_n"` attribute no longer matches its data, or
#' whose class was removed.
#'
#' @param session A session handle from `session_create()`.
#' @inheritParams lasso_fista
#' @param warm_start `TRUE` to start from the coefficients of the previous
#'   fit on the same data, `FALSE` to start from zero.
#' @return `session_create()`: a handle of class `"kovra_session"`.
#'   `session_set_data()` and `session_destroy()`: the handle, invisibly.
#'   `session_fit()`: a list like that of [lasso_fista()].
#' @export
#' @examples
#' X <- scale(as.matrix(mtcars[, -1]))
#' y <- mtcars$mpg - mean(mtcars$mpg)
#' s <- session_create()
#' session_set_data(s, X, y)
#' s
#' for (lambda in c(2, 1, 0.5, 0.1)) {
#'   fit <- session_fit(s, lambda, warm_start = TRUE)
#'   cat(sprintf("lambda %4.2f: %d non-zero, %3d iterations\n",
#'               lambda, sum(fit$beta != 0), fit$iterations))
#' }
#' session_destroy(s)
session_create <- function() {
  .Call(`_kovra_session_create_cpp`)
}

#' @rdname session_create
#' @export
session_set_data <- function(session, X, y) {
  check_session(session)
  check_design(X)
  check_response(y, nrow(X))
  check_magnitudes(X, y)
  explain_restored(.Call(`_kovra_session_set_data_cpp`, session, X, y))
  invisible(session)
}

#' @rdname session_create
#' @export
session_fit <- function(session, lambda, warm_start = FALSE, max_iter = 10000L,
                        tol = 1e-7) {
  check_session(session)
  check_lambda(lambda)
  check_flag(warm_start, "warm_start")
  check_max_iter(max_iter)
  check_tol(tol)
  explain_restored(
    .Call(`_kovra_session_fit_cpp`, session, lambda, warm_start, max_iter, tol))
}

# The routines call a restored handle destroyed, the word their callers
# match on; the user is told what happened in words of their own.
restored_prefix <- "this kovra session has already been destroyed: it was restored"

explain_restored <- function(call) {
  tryCatch(call, error = function(e) {
    if (startsWith(conditionMessage(e), restored_prefix)) {
      e$message <- paste(
        "this kovra session was restored from a saved copy (by readRDS(),",
        "load() or unserialize()) or made in another R process; a session",
        "lives only in the R process that created it: create a new one with",
        "session_create() and load the data again with session_set_data()")
    }
    stop(e)
  })
}

#' @rdname session_create
#' @export
session_destroy <- function(session) {
  .Call(`_kovra_session_destroy_cpp`, session)
  invisible(session)
}

#' @export
print.kovra_session <- function(x, ...) {
  cat("<kovra session: ", describe_session(x), ">\n", sep = "")
  invisible(x)
}

describe_session <- function(x) {
  switch(session_state(x),
    destroyed = "destroyed",
    restored = paste("restored from a saved copy; a session lives only in",
                     "the R process that created it"),
    invalid = "not a valid session",
    altered = paste("its \"kovra_p\" or \"kovra_n\" attribute was changed;",
                    "load the data again with session_set_data()"),
    empty = "no data loaded",
    live = sprintf("%s observations x %s predictors",
                   size_text(attr(x, "kovra_n", exact = TRUE)),
                   size_text(attr(x, "kovra_p", exact = TRUE)))
  )
}

# A size attribute as text; R code may have put anything there.
size_text <- function(size) {
  if (is.atomic(size) && length(size) == 1L) {
    size <- suppressWarnings(as.numeric(size))
  }
  if (is.numeric(size) && length(size) == 1L && is.finite(size) &&
      size >= 1 && size == round(size)) {
    format(size, scientific = FALSE, big.mark = ",")
  } else {
    "?"
  }
}

check_session <- function(session) {
  if (!inherits(session, "kovra_session") || typeof(session) != "externalptr") {
    what <- describe_type(session)
    if (typeof(session) == "externalptr") {
      what <- paste(what, "without the class \"kovra_session\"; do not",
                    "change the attributes of a session's handle")
    }
    stop(sprintf("'session' must be a kovra session from session_create(), not %s",
                 what), call. = FALSE)
  }
  invisible(session)
}

# The native record is the only one that knows a session's state; it is
# asked with a fit it refuses before touching anything (a negative lambda),
# and the reason it gives tells the state:
#   "live"      loaded with data, handle intact;
#   "empty"     no data (never loaded, or a load ran out of memory);
#   "destroyed" by session_destroy();
#   "restored"  read back from a saved copy, or from another R process;
#   "altered"   R code changed its "kovra_p" or "kovra_n" attribute;
#   "invalid"   not a session of this library.
session_state <- function(session) {
  probe <- tryCatch(.Call(`_kovra_session_fit_cpp`, session, -1, 0L, 1L, 1),
                    error = conditionMessage)
  if (identical(probe, "this kovra session has already been destroyed")) {
    "destroyed"
  } else if (startsWith(probe, restored_prefix)) {
    "restored"
  } else if (identical(probe, "'session' is not a valid kovra session (external pointer)")) {
    "invalid"
  } else if (startsWith(probe, "the \"kovra_p\" attribute") ||
             startsWith(probe, "the \"kovra_n\" attribute")) {
    "altered"
  } else if (identical(probe, "session has no data; call session_set_data() first")) {
    "empty"
  } else {
    "live"
  }
}
