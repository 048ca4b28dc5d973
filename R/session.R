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
#'   optional. A destroyed session, or one restored from a saved workspace
#'   or `serialize()`, cannot be used again.
#'
#' Do not change the attributes of a handle: a fit refuses a handle whose
#' `"kovra_p"` attribute no longer matches its data.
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
  .Call(`_kovra_session_set_data_cpp`, session, X, y)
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
  .Call(`_kovra_session_fit_cpp`, session, lambda, warm_start, max_iter, tol)
}

#' @rdname session_create
#' @export
session_destroy <- function(session) {
  .Call(`_kovra_session_destroy_cpp`, session)
  invisible(session)
}

#' @export
print.kovra_session <- function(x, ...) {
  p <- attr(x, "kovra_p", exact = TRUE)
  description <- switch(session_state(x),
    destroyed = "destroyed",
    invalid = "not a valid session",
    altered = "its \"kovra_p\" attribute was changed; load the data again",
    live = if (is.null(p)) {
      "no data loaded"
    } else {
      sprintf("%d observations x %d predictors",
              attr(x, "kovra_n", exact = TRUE), p)
    }
  )
  cat("<kovra session: ", description, ">\n", sep = "")
  invisible(x)
}

check_session <- function(session) {
  if (!inherits(session, "kovra_session") || typeof(session) != "externalptr") {
    stop(sprintf("'session' must be a kovra session from session_create(), not %s",
                 describe_type(session)), call. = FALSE)
  }
  invisible(session)
}

# "live", "destroyed" (explicitly, or restored from a saved workspace),
# "altered" (R code changed its "kovra_p") or "invalid" (not a session of
# this library). The native side is the only one
# that knows; it is asked with a fit it refuses before touching anything (a
# negative lambda), and its refusal tells the state.
session_state <- function(session) {
  probe <- tryCatch(.Call(`_kovra_session_fit_cpp`, session, -1, 0L, 1L, 1),
                    error = conditionMessage)
  if (identical(probe, "this kovra session has already been destroyed")) {
    "destroyed"
  } else if (identical(probe, "'session' is not a valid kovra session (external pointer)")) {
    "invalid"
  } else if (startsWith(probe, "the \"kovra_p\" attribute")) {
    "altered"
  } else {
    "live"
  }
}
