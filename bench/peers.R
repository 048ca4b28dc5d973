# Table 4: time to a solution within 1e-6 (relative, in objective) of the
# optimum, for kovra, glmnet and the plain-R FISTA of fista_plain.R.
#
# The optimum F* of each problem and lambda is the lowest objective any run
# reached, normally glmnet's with thresh = 1e-14. A solver's setting (kovra's
# tol, glmnet's thresh; the plain-R FISTA uses kovra's tol, being the same
# algorithm) is found by a short search over powers of ten: the largest
# setting whose solution is within 1e-6 of F*, i.e. the cheapest run of that
# accuracy. The time reported is that run's (median of 5 when under 0.2 s).
#
# A single lambda is fitted from scratch (kovra: lasso_fista(), which
# includes its eigenvalue estimate). A path is 100 lambdas from lambda_max to
# 0.01 lambda_max: kovra through one warm-started session (load included:
# the path's time is the load plus its 100 fits),
# glmnet in one call, the plain-R FISTA warm-started with one estimate; the
# accuracy test then applies to every lambda of the path.
#
# FISTA needs many iterations on ill-conditioned designs, so every FISTA run
# works to a deadline taken from a budget for the whole table (so that the
# benchmark ends in bounded time): a run that hits it is reported as not
# reached, with the time spent and the gap it got to.

ACCURACY <- 1e-6
TOLS <- 10^-(3:12)

peer_problems <- function(quick = FALSE) {
  sizes <- if (quick) list(c(200L, 1000L), c(2000L, 200L)) else
    list(c(1000L, 5000L), c(10000L, 1000L), c(50000L, 200L))
  out <- list()
  for (np in sizes) for (rho in c(0, 0.5, 0.9)) {
    out[[length(out) + 1]] <- list(
      label = sprintf("%d x %d, %s", np[1], np[2],
                      if (rho == 0) "independent" else sprintf("AR(1) %.1f", rho)),
      make = local({ n <- np[1]; p <- np[2]; r <- rho
                     function() synthetic_problem(n, p, r) }))
  }
  out[[length(out) + 1]] <- list(
    label = "Boston x interactions, 506 x 91", make = boston_problem)
  out
}

glmnet_run <- function(X, y, lambdas, thresh) {
  msgs <- character(0)
  fit <- withCallingHandlers(
    glmnet::glmnet(X, y, family = "gaussian", lambda = lambdas,
                   intercept = FALSE, standardize = FALSE, thresh = thresh),
    warning = function(w) {
      msgs <<- c(msgs, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  list(beta = as.matrix(fit$beta), warnings = msgs)
}

# Objectives of the columns of `beta` (p x length(lambdas)), computed from the
# columns that any of them uses.
path_objectives <- function(X, y, beta, lambdas) {
  beta <- as.matrix(beta)
  used <- which(rowSums(beta != 0, na.rm = TRUE) > 0)
  fitted <- if (length(used)) X[, used, drop = FALSE] %*% beta[used, , drop = FALSE]
            else matrix(0, nrow(X), ncol(beta))
  r <- y - fitted
  colSums(r * r) / (2 * nrow(X)) + lambdas * colSums(abs(beta))
}

# Relative gap of each objective to the best known; NA (unfinished) is Inf.
gaps <- function(objectives, best) {
  g <- (objectives - best) / abs(best)
  g[is.na(g)] <- Inf
  g
}

# Times `f` once; if that was quick, takes the median of five.
timed <- function(f) {
  result <- NULL
  t <- time_once(function() result <<- f())
  if (t < 0.2) t <- time_median(f, 5L)
  list(result = result, seconds = t)
}

# Walks `settings` (largest first) from `start`: up while the run reaches the
# accuracy, down while it does not; keeps the largest setting that reaches
# it. `run(setting)` returns list(seconds, gap, capped, ...). Stops going
# down once a run hit its deadline, since a smaller setting needs longer.
search_setting <- function(settings, start, run) {
  tried <- list()
  best <- NULL
  i <- start
  direction <- 0
  repeat {
    r <- run(settings[i])
    r$setting <- settings[i]
    tried[[length(tried) + 1]] <- r
    ok <- r$gap <= ACCURACY
    if (ok && (is.null(best) || settings[i] > best$setting)) best <- r
    if (direction == 0) direction <- if (ok) -1 else 1
    if (direction < 0 && !ok) break
    if (direction > 0 && (ok || isTRUE(r$capped))) break
    i <- i + direction
    if (i < 1 || i > length(settings)) break
  }
  if (is.null(best)) best <- tried[[length(tried)]]
  best$reached <- best$gap <= ACCURACY
  best
}

# kovra's fits during the search run on one session per problem (`s`, loaded
# once): a cold session fit makes exactly the iterations of a one-shot fit
# (same step, same start, same test) without repeating the eigenvalue
# estimate, and a path needs the session anyway. The reported single-lambda
# time is then that of one real lasso_fista() call at the chosen tol; the
# path's is the session load plus the fits of the chosen run.
kovra_search_run <- function(X, y, s, lambdas, tol, deadline, t_iter) {
  path <- length(lambdas) > 1
  betas <- matrix(NA_real_, ncol(X), length(lambdas))
  iterations <- 0
  capped <- FALSE
  start <- now()
  for (i in seq_along(lambdas)) {
    left <- deadline - now()
    if (left <= 0) {
      capped <- TRUE
      break
    }
    cap <- as.integer(max(1, min(1e5, left / t_iter)))
    f <- session_fit(s, lambdas[i], warm_start = path && i > 1,
                     max_iter = cap, tol = tol)
    betas[, i] <- f$beta
    iterations <- iterations + f$iterations
    capped <- capped || !f$converged
  }
  list(beta = betas, iterations = iterations, capped = capped,
       seconds = now() - start)
}

peer_task <- function(X, y, s, load_seconds, lambdas, budget, t_iter,
                      tol_hint) {
  path <- length(lambdas) > 1
  reference <- glmnet_run(X, y, lambdas, 1e-14)
  f_best <- path_objectives(X, y, reference$beta, lambdas)
  note_best <- function(obj) f_best <<- pmin(f_best, obj, na.rm = TRUE)
  worst_gap <- function(obj) max(gaps(obj, f_best))

  # glmnet
  glm <- search_setting(10^-(5:14), 3L, function(thresh) {
    tm <- timed(function() glmnet_run(X, y, lambdas, thresh))
    obj <- path_objectives(X, y, tm$result$beta, lambdas)
    note_best(obj)
    list(seconds = tm$seconds, objectives = obj, gap = worst_gap(obj))
  })

  # kovra: the search on the session, within its share of the budget
  kovra_deadline <- now() + 0.4 * budget
  hint <- which.min(abs(log10(TOLS) - log10(tol_hint)))
  kv <- search_setting(TOLS, hint, function(tol) {
    r <- kovra_search_run(X, y, s, lambdas, tol, kovra_deadline, t_iter)
    obj <- path_objectives(X, y, r$beta, lambdas)
    note_best(obj)
    list(seconds = r$seconds + if (path) load_seconds else 0,
         objectives = obj, gap = worst_gap(obj), capped = r$capped,
         iterations = r$iterations)
  })
  if (!path && kv$gap <= ACCURACY) {
    tm <- timed(function()
      lasso_fista(X, y, lambdas, max_iter = as.integer(kv$iterations + 10),
                  tol = kv$setting))
    kv$seconds <- tm$seconds
    kv$objectives <- path_objectives(X, y, tm$result$beta, lambdas)
    note_best(kv$objectives)
  }

  # plain-R FISTA at kovra's tol (the same algorithm), one tighter retry
  # The deadline is set at each call: timed() repeats quick runs, and a
  # repeat must get the same allowance as the first run.
  plain_seconds <- 0.4 * budget
  plain_try <- function(tol) {
    tm <- timed(function() {
      deadline <- now() + plain_seconds
      if (path) plain_fista_path(X, y, lambdas, tol, deadline = deadline)
      else plain_fista(X, y, lambdas, tol, deadline = deadline)
    })
    obj <- path_objectives(X, y, tm$result$beta, lambdas)
    note_best(obj)
    list(seconds = tm$seconds, objectives = obj, gap = worst_gap(obj),
         setting = tol, iterations = tm$result$iterations,
         capped = tm$seconds >= plain_seconds)
  }
  pl <- plain_try(kv$setting)
  if (pl$gap > ACCURACY && !pl$capped && kv$setting > min(TOLS)) {
    pl <- plain_try(kv$setting / 10)
  }

  # final verdicts against the best objective any run reached
  for (nm in c("glm", "kv", "pl")) {
    r <- get(nm)
    r$gap <- worst_gap(r$objectives)
    r$reached <- r$gap <= ACCURACY
    assign(nm, r)
  }
  list(glmnet = glm, kovra = kv, plain = pl,
       reference_warnings = unique(reference$warnings))
}

cell <- function(r, setting = TRUE) {
  base <- if (r$reached) sprintf("%.3f", r$seconds) else
    sprintf(">%.2f (gap %.0e)", r$seconds, r$gap)
  if (setting) sprintf("%s @%.0e", base, r$setting) else base
}

peers_table <- function(h, budget_seconds, quick = FALSE, out_dir = NULL) {
  problems <- peer_problems(quick)
  weights <- c(single = 1, single = 1, path = 2)
  remaining_weight <- length(problems) * sum(weights)
  deadline <- now() + budget_seconds
  rows <- list()
  notes <- character(0)
  for (pb in problems) {
    pr <- pb$make()
    X <- pr$X
    y <- pr$y
    rm(pr)
    z <- stats::rnorm(ncol(X))
    t_iter <- 1.05 * stats::median(.Call(h$bench_gemv_pair, X, z, y, 3L))
    top <- lambda_max(X, y)
    s <- session_create()
    load_seconds <- time_once(function() session_set_data(s, X, y))
    tasks <- list(list(name = "0.1 lambda_max", lambdas = 0.1 * top),
                  list(name = "0.01 lambda_max", lambdas = 0.01 * top),
                  list(name = "path of 100", lambdas = path_lambdas(X, y)))
    tol_hint <- 1e-5
    for (i in seq_along(tasks)) {
      budget <- max(1, (deadline - now()) * weights[i] / remaining_weight)
      remaining_weight <- remaining_weight - weights[i]
      res <- peer_task(X, y, s, load_seconds, tasks[[i]]$lambdas, budget,
                       t_iter, tol_hint)
      if (res$kovra$reached) tol_hint <- res$kovra$setting
      if (length(res$reference_warnings)) {
        notes <- c(notes, sprintf("%s, %s: glmnet at thresh 1e-14 warned: %s",
                                  pb$label, tasks[[i]]$name,
                                  paste(res$reference_warnings, collapse = "; ")))
      }
      both <- res$kovra$reached
      rows[[length(rows) + 1]] <- data.frame(
        problem = pb$label, lambda = tasks[[i]]$name,
        glmnet_s = cell(res$glmnet),
        kovra_s = cell(res$kovra),
        kovra_iter = res$kovra$iterations,
        plain_R_s = cell(res$plain, setting = FALSE),
        kovra_per_glmnet = if (both && res$glmnet$reached)
          ratio(res$kovra$seconds / res$glmnet$seconds) else "-",
        plain_R_per_kovra = if (both && res$plain$reached)
          ratio(res$plain$seconds / res$kovra$seconds) else "-")
    }
    session_destroy(s)
    rm(X, y, s)
    invisible(gc(verbose = FALSE))
  }
  table_title(
    "Against peers: seconds to an objective within 1e-6 of the optimum",
    paste("cells: seconds @ the setting used (glmnet thresh, kovra tol; the",
          "plain-R FISTA runs at kovra's tol). '>t (gap g)': not reached",
          "within the run's share of the time budget, g the worst relative",
          "gap it got to. kovra_iter: iterations (summed over the path).",
          sprintf("Budget for this table: %.0f s.", budget_seconds)))
  df <- do.call(rbind, rows)
  print_table(df, if (!is.null(out_dir)) file.path(out_dir, "peers.csv"))
  if (length(notes)) cat(paste("note:", notes), sep = "\n")
  invisible(df)
}
