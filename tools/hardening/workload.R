# workload.R: defines kovra_workload(), one pass over every native entry
# point and every path of a session handle, returning everything it observed
# (results, attributes, error messages) in a list. Two runs must return
# identical lists. Used by gctorture.R (with and without the collector
# running at every allocation) and by valgrind.sh. Also defines
# kovra_engine_workload(), the path engine through kovra() and cv_kovra():
# too slow for the collector at every allocation, so valgrind.sh alone runs
# it.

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

  # The path engine through its routine: both storages, both families, both
  # solvers, weights, offset, limits and penalty factors, then refusals.
  engine <- function(x, y, family = "gaussian", weights = NULL,
                     offset = NULL, alpha = 1, lambda = NULL,
                     pf = rep(1, ncol(x)), lower = rep(-Inf, ncol(x)),
                     upper = rep(Inf, ncol(x)), algorithm = "cd",
                     gram = -1L, fold = NULL) {
    .External(K$`_kovra_engine_path`, x, y, family, weights, offset, alpha,
              lambda, 6L, 1e-3, TRUE, TRUE, 1e-7, 1e5, pf, lower, upper,
              0L, 0L, algorithm, gram, FALSE, fold)
  }
  sparse_X <- Matrix::Matrix(replace(big_X, abs(big_X) < 1.5, 0),
                             sparse = TRUE)
  big_yb <- as.numeric(big_y > stats::median(big_y))
  row_weights <- 1 + seq_len(40) %% 3
  row_offset <- sin(seq_len(40)) / 2
  pf <- c(0, 1, 1, Inf, 2, 1, 0.5)
  out$engine_dense <- engine(big_X, big_y)
  out$engine_sparse <- engine(sparse_X, big_y, weights = row_weights,
                              offset = row_offset, pf = pf,
                              lower = rep(-0.5, 7),
                              upper = c(Inf, 1, Inf, Inf, 0, Inf, Inf),
                              gram = 0L)
  out$engine_gram_fista <- engine(big_X, big_y, alpha = 0.5,
                                  algorithm = "fista", gram = 1L)
  out$engine_sparse_fista <- engine(sparse_X, big_y, algorithm = "fista",
                                    lambda = c(1, 0.1, 0))
  out$engine_binomial <- catch(engine(big_X, big_yb, "binomial",
                                      weights = row_weights))
  out$engine_binomial_sparse <- catch(engine(sparse_X, big_yb, "binomial",
                                             offset = row_offset, pf = pf,
                                             lower = rep(-1, 7)))
  out$engine_short_y <- catch(engine(big_X, big_y[-1]))
  out$engine_bad_limits <- catch(engine(big_X, big_y, lower = rep(1, 7)))
  out$engine_no_sequence <- catch(engine(big_X, rep(1, 40)))
  out$engine_bad_family <- catch(engine(big_X, big_y, "poisson"))
  out$engine_not_a_matrix <- catch(engine(as.vector(big_X), big_y))
  broken <- sparse_X
  broken@i[3] <- 1000L
  out$engine_broken_sparse <- catch(engine(broken, big_y))
  # Cross-validation folds: the whole data's Gram minus the held-out rows',
  # rows at weight 0 on a sparse design, and malformed folds.
  whole <- .External(K$`_kovra_engine_gram`, big_X, as.double(row_weights))
  out$engine_fold_gram <- engine(big_X, big_y, weights = row_weights,
                                 fold = list(whole$gram, whole$centre,
                                             c(2L, 5L, 11L, 30L)))
  out$engine_fold_sparse <- engine(sparse_X, big_y,
                                   fold = list(NULL, NULL, 1:10))
  out$engine_fold_bad_rows <- catch(engine(
    big_X, big_y, fold = list(whole$gram, whole$centre, c(3L, 3L))))
  out$engine_fold_small_gram <- catch(engine(
    big_X, big_y, fold = list(diag(2), whole$centre, 1L)))
  out$engine_gram_sparse <- catch(.External(K$`_kovra_engine_gram`,
                                            sparse_X, NULL))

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

kovra_engine_workload <- function() {
  catch <- function(expr) {
    tryCatch(expr, error = function(e) {
      list(error = conditionMessage(e), class = class(e))
    })
  }
  x <- matrix(sin(seq_len(40 * 7) * 1.7) * 3, 40, 7)
  x[abs(x) < 1.5] <- 0
  y <- drop(x %*% c(2, 0, -1, 0, 0, 0.5, 0)) + cos(seq_len(40))
  yb <- as.numeric(y > stats::median(y))
  xs <- Matrix::Matrix(x, sparse = TRUE)
  w <- 1 + seq_len(40) %% 3
  off <- sin(seq_len(40)) / 2
  pf <- c(0, 1, 1, Inf, 2, 1, 0.5)
  upper <- c(Inf, 1, Inf, Inf, 0, Inf, Inf)
  folds <- rep(1:3, length.out = 40)
  out <- list()
  out$gaussian <- kovra(x, y, nlambda = 10)
  out$gaussian_sparse <- kovra(xs, y, nlambda = 10, weights = w, offset = off,
                               penalty.factor = pf, lower.limits = -0.5,
                               upper.limits = upper)
  out$gaussian_given <- kovra(x, y, alpha = 0.5, standardize = FALSE,
                              intercept = FALSE, lambda = c(1, 0.1, 0.01))
  out$gaussian_fista <- kovra(x, y, nlambda = 8, algorithm = "fista")
  out$sparse_fista <- kovra(xs, y, nlambda = 8, algorithm = "fista",
                            weights = w)
  out$binomial <- catch(kovra(x, yb, family = "binomial", nlambda = 8))
  out$binomial_sparse <- catch(kovra(xs, yb, family = "binomial", nlambda = 8,
                                     weights = w, offset = off,
                                     penalty.factor = pf, lower.limits = -1))
  out$cv <- cv_kovra(x, y, foldid = folds, nlambda = 6)
  out$cv_binomial <- catch(cv_kovra(xs, yb, family = "binomial",
                                    foldid = folds, nlambda = 6))
  out$coef <- as.matrix(stats::coef(out$gaussian_sparse, s = 0.05))
  out$predict <- stats::predict(out$gaussian, newx = x[1:3, ], s = 0.1)
  out$refused_length <- catch(kovra(x, y[-1]))
  out$refused_limits <- catch(kovra(x, y, lower.limits = 1))
  out$no_sequence <- catch(kovra(x, rep(1, 40)))
  out
}
