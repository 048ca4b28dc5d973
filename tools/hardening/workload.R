# workload.R: defines kovra_workload(), one pass over every native entry
# point and every path of a session handle, returning everything it observed
# (results, attributes, error messages) in a list. Two runs must return
# identical lists. Used by gctorture.R (with and without the collector
# running at every allocation) and by valgrind.sh.

kovra_workload <- function() {
  K <- asNamespace("kovra")
  catch <- function(expr) {
    tryCatch(expr, error = function(e) {
      list(error = conditionMessage(e), class = class(e))
    })
  }
  X <- matrix(c(3, 1, 0.5, -1, 2, 0, 1, 2, -0.5, 0, 1, 1, 2, -2, 0.25, 1,
                0, 3), 6, 3)
  y <- c(1, -2, 0.5, 3, 0, 1)
  X2 <- X[, 1:2] * 2
  # R keeps vectors of up to 16 doubles in pages of its own and allocates
  # longer ones with malloc, where a read or write past their end is visible
  # to AddressSanitizer and valgrind: the second problem is that long.
  big_X <- matrix(sin(seq_len(40 * 7) * 1.7) * 3, 40, 7)
  big_y <- drop(big_X %*% c(2, 0, -1, 0, 0, 0.5, 0)) + cos(seq_len(40))
  out <- list()

  # One-shot fits, through the R function and the routine itself.
  out$fit <- lasso_fista(X, y, 0.1, 200L, 1e-9)
  out$fit_call <- .Call(K$`_kovra_lasso_fista_cpp`, X, y, 0.05, 200L, 1e-9)
  out$fit_integer <- .Call(K$`_kovra_lasso_fista_cpp`, round(X) + 0L, y, 0,
                           50L, 1e-9)
  out$fit_refused <- catch(.Call(K$`_kovra_lasso_fista_cpp`, X, y, -1, 50L, 1e-9))
  out$fit_bad_type <- catch(.Call(K$`_kovra_lasso_fista_cpp`, "X", y, 1, 50L, 1e-9))
  out$fit_short_y <- catch(.Call(K$`_kovra_lasso_fista_cpp`, X, y[-1], 1, 50L, 1e-9))
  out$fit_big <- lasso_fista(big_X, big_y, 0.05, 500L, 1e-9)
  out$fit_wide <- lasso_fista(t(big_X[1:5, ]), big_y[1:7], 0.01, 300L, 1e-9)
  out$fit_one_iteration <- lasso_fista(big_X, big_y, 0, 1L, 1e-9)
  out$fit_non_finite <- .Call(K$`_kovra_lasso_fista_cpp`,
                              replace(big_X, c(3, 50), c(NaN, Inf)),
                              replace(big_y, 7, -Inf), 0.1, 20L, 1e-9)
  out$cuda <- cuda_available()
  out$pool <- pool_shutdown()

  # A session: create, load, fit cold and warm, reload another width.
  s <- session_create()
  out$created <- attributes(s)
  out$unloaded_fit <- catch(session_fit(s, 0.1))
  session_set_data(s, X, y)
  out$loaded <- attributes(s)
  out$cold <- session_fit(s, 0.1, max_iter = 200L, tol = 1e-9)
  out$warm <- session_fit(s, 0.05, warm_start = TRUE, max_iter = 200L,
                          tol = 1e-9)
  out$refused_fit <- catch(.Call(K$`_kovra_session_fit_cpp`, s, -1, 0L, 10L, 1e-9))
  out$refused_load <- catch(.Call(K$`_kovra_session_set_data_cpp`, s,
                                  X[, 0, drop = FALSE], y))
  out$after_refusals <- session_fit(s, 0.05, warm_start = TRUE,
                                    max_iter = 200L, tol = 1e-9)
  session_set_data(s, big_X, big_y)
  out$big_path <- lapply(c(1, 0.3, 0.1, 0.01), function(lambda) {
    session_fit(s, lambda, warm_start = TRUE, max_iter = 500L, tol = 1e-9)
  })
  session_set_data(s, X2, y)
  out$reloaded <- attributes(s)
  out$after_reload <- session_fit(s, 0.05, warm_start = TRUE, max_iter = 200L,
                                  tol = 1e-9)
  attr(s, "kovra_p") <- 5L
  out$tampered <- catch(session_fit(s, 0.1))
  attr(s, "kovra_p") <- 2L

  # Serialize and restore: the copy is destroyed, the original unharmed.
  restored <- unserialize(serialize(s, NULL))
  out$restored_attributes <- attributes(restored)
  out$restored_fit <- catch(session_fit(restored, 0.1))
  out$restored_load <- catch(.Call(K$`_kovra_session_set_data_cpp`, restored,
                                   X, y))
  out$original_fit <- session_fit(s, 0.1, max_iter = 200L, tol = 1e-9)
  out$print <- utils::capture.output(print(s), print(restored))

  # Destroy, then use and destroy again.
  session_destroy(s)
  out$destroyed_fit <- catch(session_fit(s, 0.1))
  out$destroyed_load <- catch(session_set_data(s, X, y))
  out$destroy_twice <- catch(session_destroy(s))
  out$destroy_other <- catch(.Call(K$`_kovra_session_destroy_cpp`, 1))
  out$not_a_session <- catch(.Call(K$`_kovra_session_fit_cpp`, list(), 0.1,
                                   0L, 10L, 1e-9))

  # Drop handles, loaded or not, and let the collector release them.
  for (i in 1:3) {
    d <- session_create()
    if (i > 1) session_set_data(d, X, y)
    if (i > 2) out$dropped <- session_fit(d, 0.2)
  }
  rm(d, restored)
  invisible(gc())
  out
}
