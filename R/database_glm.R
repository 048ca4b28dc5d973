# Logistic and Poisson regression on a database table (see ?kovra_database).
#
# A GLM's loss depends on every row through the linear predictor, so no
# fixed statistics stand for the table. Each penalty is solved by proximal
# Newton steps as the engine solves it in memory (glm_family.cpp), but
# each step's quadratic model comes from one scan of the table: at the
# current coefficients the scan computes, per row, eta, the mean, the
# working weight and the working response, and accumulates the weighted
# means and centred cross-products of (x, working response), which are a
# weighted least-squares problem that the gaussian engine solves on a
# pseudo-design of p + 2 rows (pseudo_design()). The same scan gives the
# loss and the gradient at those coefficients, hence the duality gap that
# certifies the penalty, so a penalty costs as many scans as Newton steps,
# and the scan that certifies one penalty starts the next. Folds of a
# cross-validation are models of their own, advanced together: each scan
# serves every fold (and scores its held-out rows at its current
# coefficients).
#
# The certificate is the engine's GLM duality gap, with one change that
# lets it be computed from sums: the dual point scales the residuals of
# rows above and below their means by separate factors c+ and c- whose
# ratio keeps it orthogonal to the intercept (the engine solves the
# intercept exactly instead, which here would cost scans). The conjugate
# sums are convex in those factors; the scan takes them on a grid of
# factors and the certificate uses the chord between the grid points that
# bracket the factor chosen, an upper bound, so the gap reported is never
# below the true gap of that dual point.

# Scale factors at which the conjugate sums are taken: 0, then ever closer
# to 1 (a certified solution needs factors within about thresh of 1). The
# chord between grid points overstates the sum by about S'' (1 - c)^2 / 2
# at this spacing, far below the gap wherever a penalty can be certified.
glm_dual_grid <- function() c(0, 1 - 10^(-seq(0.5, 13, by = 0.5)), 1)

# Newton steps allowed on one penalty, and halvings of one step.
glm_most_steps <- 60L
glm_most_halvings <- 30L

# kovra() of a GLM on a database table (or, from database_glm_cv(), with
# folds): `models` are list(fold = NULL or a fold's key).
database_glm_kovra <- function(source, model_settings, lambda, generated,
                               progress, call) {
  check_database_glm_settings(model_settings, source)
  source$cache <- new.env(parent = emptyenv())
  run <- glm_database_paths(source, model_settings, lambda, generated,
                            list(list(fold = NULL)), row_folds = NULL)
  glm_database_fit(run$paths[[1L]], run, source, model_settings, call)
}

check_database_glm_settings <- function(model_settings, source) {
  pf <- model_settings$penalty.factor
  free <- pf == 0 & (is.infinite(model_settings$lower.limits) |
                       is.infinite(model_settings$upper.limits))
  if (any(free)) {
    stop(sprintf(paste0(
      "penalty.factor is 0 for column%s %s: a column without penalty is ",
      "not available for family = \"%s\" on a database table (its ",
      "certificate would need the exact solution for that column); give ",
      "it a small positive penalty factor"), plural(which(free)),
      quote_names(source$predictors[free]), model_settings$family),
      call. = FALSE)
  }
  if (identical(getOption("kovra.database_method"), "aggregate")) {
    stop(sprintf(paste0(
      "family = \"%s\" on a database table streams the rows (the ",
      "\"aggregate\" method is for \"gaussian\" only); unset ",
      "options(kovra.database_method)"), model_settings$family),
      call. = FALSE)
  }
  invisible()
}

# The fitted paths of `models`, advanced together, one scan per round.
glm_database_paths <- function(source, model_settings, lambda, generated,
                               models, row_folds, measures = NULL) {
  cum <- kovra_family(model_settings$family)$cumulant
  grid <- glm_dual_grid()
  p <- length(source$predictors)
  M <- length(models)
  points <- lapply(seq_len(M), function(m) list(a0 = 0, beta = rep(0, p)))
  errors <- kovra_family(model_settings$family)$errors
  scan <- glm_scan(source, points, models, cum, grid, row_folds, measures,
                   errors, first = TRUE)
  scans <- scan$scans
  state <- lapply(seq_len(M), function(m) {
    glm_model_start(scan$models[[m]], model_settings, source, cum, lambda,
                    generated, models[[m]])
  })
  # The null model: the intercept from the mean of y (exact without an
  # offset), then, with an offset, Newton steps on the intercept alone.
  # Every move is a Newton step, and every scan but the first follows one.
  moved <- vapply(state, function(s) s$a0 != 0, logical(1))
  for (m in which(moved)) state[[m]]$newton <- 1L
  while (any(moved)) {
    points <- lapply(state, function(s) list(a0 = s$a0, beta = s$beta))
    scan <- glm_scan(source, points, models, cum, grid, row_folds, measures,
                     errors)
    scans <- scans + scan$scans
    moved <- rep(FALSE, M)
    for (m in seq_len(M)) {
      s <- state[[m]]
      st <- scan$models[[m]]
      R <- st$R[1L] + st$R[2L]
      if (!model_settings$intercept || abs(R) <= 1e-13 * st$W ||
          s$null_steps >= glm_most_steps) next
      s$a0 <- s$a0 + max(min(R / st$m_w, 5), -5)
      s$null_steps <- s$null_steps + 1L
      s$newton <- s$newton + 1L
      moved[m] <- TRUE
      state[[m]] <- s
    }
  }
  # From here every scan is at the models' current points.
  for (m in seq_len(M)) {
    state[[m]] <- glm_model_sequence(state[[m]], scan$models[[m]],
                                     model_settings, generated, lambda)
  }
  repeat {
    for (m in seq_len(M)) {
      state[[m]] <- glm_model_advance(state[[m]], scan$models[[m]],
                                      model_settings, cum, grid, generated)
    }
    if (all(vapply(state, `[[`, logical(1), "done"))) break
    points <- lapply(state, function(s) list(a0 = s$a0, beta = s$beta))
    scan <- glm_scan(source, points, models, cum, grid, row_folds, measures,
                     errors)
    scans <- scans + scan$scans
  }
  list(paths = state, scans = scans,
       newton = sum(vapply(state, `[[`, integer(1), "newton")),
       groups = scan$groups)
}

# What a model knows from the first scan: its rows' weights, the centres
# and scales of the columns, the columns that enter, its penalties.
glm_model_start <- function(st, model_settings, source, cum, lambda,
                            generated, model) {
  p <- length(source$predictors)
  W <- st$W
  if (!(W > 0)) {
    stop(if (is.null(model$fold)) {
      "the weights of the database table 'x' are all zero"
    } else sprintf(paste0(
        "the weights are all zero on the training rows of fold %s; choose ",
        "other folds with 'foldid'"), format(model$fold)), call. = FALSE)
  }
  if (is.null(model$fold)) {
    cum$check_range(st$y_range, source$roles$y, model_settings$intercept)
  }
  mean <- st$x_mean
  sd <- sqrt(pmax(st$x_var, 0))
  constant <- !(st$x_lo < st$x_hi)
  pf <- model_settings$penalty.factor
  lower <- model_settings$lower.limits
  upper <- model_settings$upper.limits
  included <- is.finite(pf) & !(lower == 0 & upper == 0) & !constant &
    sd > 0
  centre <- if (model_settings$intercept) mean else rep(0, p)
  scale <- if (model_settings$standardize) sd else rep(1, p)
  included <- included & scale > 0 & is.finite(scale)
  a0 <- 0
  if (model_settings$intercept) {
    start <- cum$link(st$y_mean)
    if (is.finite(start)) a0 <- start - st$offset_mean
  }
  list(fold = model$fold, W = W, n = st$n, centre = centre, scale = scale,
       included = included, a0 = a0, beta = rep(0, p), null_done = FALSE,
       null_steps = 0L, newton = 0L, done = FALSE, step = 0L,
       lambda = NULL, previous = NULL, halvings = 0L, steps_here = 0L,
       record = list())
}

# The sequence of penalties (generated from the gradients at the null
# model, or given) and the null deviance.
glm_model_sequence <- function(s, st, model_settings, generated, lambda) {
  s$nulldev <- 2 * s$W * st$loss / st$W
  if (generated) {
    g <- glm_gradient(s, st)
    pf <- model_settings$penalty.factor[s$included]
    use <- pf > 0
    lambda_max <- if (any(use)) {
      max(abs(g[use]) / (max(model_settings$alpha, 1e-3) * pf[use]))
    } else 0
    if (!(lambda_max > 0) || !is.finite(lambda_max)) {
      stop(paste0(
        "every coefficient is zero at every penalty: the gradients at the ",
        "null model vanish, so no sequence of penalties can be built; give ",
        "'lambda' values to fit anyway"), call. = FALSE)
    }
    ratio <- model_settings$lambda.min.ratio
    if (is.null(ratio)) ratio <- default_lambda_min_ratio(s$n, length(s$beta))
    k <- model_settings$nlambda
    s$lambda <- lambda_max * exp(log(ratio) / max(k - 1, 1) * (seq_len(k) - 1))
  } else {
    s$lambda <- lambda
  }
  s$step <- 1L
  s
}

# The gradient of the loss on the standardised scale (the residual
# correlation, as the engine's g), from a scan's sums.
glm_gradient <- function(s, st, signs = c(1, 1)) {
  inc <- s$included
  G <- st$G[inc, 1L] * signs[1L] + st$G[inc, 2L] * signs[2L]
  R <- st$R[1L] * signs[1L] + st$R[2L] * signs[2L]
  (G - s$centre[inc] * R) / (st$W * s$scale[inc])
}

# The engine's elastic-net penalty of each included column at `lambda`
# (penalty.h): values, conjugates and the scale at which the conjugates
# stay finite.
glm_penalty <- function(s, model_settings, lambda) {
  inc <- s$included
  pf <- model_settings$penalty.factor[inc]
  alpha <- model_settings$alpha
  list(a = lambda * pf * alpha, k = lambda * pf * (1 - alpha),
       lower = model_settings$lower.limits[inc] * s$scale[inc],
       upper = model_settings$upper.limits[inc] * s$scale[inc])
}

penalty_value <- function(h, b) sum(h$a * abs(b) + 0.5 * h$k * b^2)

penalty_conjugate <- function(h, v) {
  bound <- ifelse(v >= 0, h$upper, -h$lower)
  t <- abs(v) - h$a
  out <- numeric(length(v))
  live <- t > 0 & bound != 0
  ridge <- live & h$k > 0
  b <- pmin(t[ridge] / h$k[ridge], bound[ridge])
  out[ridge] <- t[ridge] * b - 0.5 * h$k[ridge] * b^2
  lasso <- live & !(h$k > 0)
  out[lasso] <- t[lasso] * bound[lasso]
  out
}

penalty_finite_scale <- function(h, v) {
  bound <- ifelse(v >= 0, h$upper, -h$lower)
  out <- rep(1, length(v))
  cut <- !(h$k > 0) & is.infinite(bound) & abs(v) > h$a
  out[cut] <- h$a[cut] / abs(v[cut])
  out
}

# The conjugate sum of one sign of residual at factor `c`, bounded above
# by the chord between the grid points around it (the sum is convex in c).
conjugate_bound <- function(sums, grid, c) {
  if (c <= 0) return(0)
  hi <- which(grid >= c)[1L]
  if (grid[hi] == c) return(sums[hi])
  lo <- hi - 1L
  t <- (c - grid[lo]) / (grid[hi] - grid[lo])
  (1 - t) * sums[lo] + t * sums[hi]
}

# The duality gap at the scan's point (see the top of this file).
glm_certificate <- function(s, st, model_settings, lambda, grid) {
  h <- glm_penalty(s, model_settings, lambda)
  b <- s$beta[s$included] * s$scale[s$included]
  primal <- st$loss / st$W + penalty_value(h, b)
  # Factors for the rows above (+) and below (-) their means: equal without
  # an intercept, else in the ratio that cancels the residuals' sum.
  ratio <- c(1, 1)
  if (model_settings$intercept) {
    up <- st$R[1L]
    down <- -st$R[2L]
    ratio <- if (up > 0 && down > 0) {
      if (up <= down) c(1, up / down) else c(down / up, 1)
    } else if (up == 0 && down == 0) c(1, 1) else c(0, 0)
  }
  g <- glm_gradient(s, st, ratio)
  c <- if (length(g)) min(1, penalty_finite_scale(h, g)) else 1
  cs <- c * ratio
  dual <- -(cs[1L] * st$O[1L] + cs[2L] * st$O[2L]) / st$W -
    (conjugate_bound(st$S[, 1L], grid, cs[1L]) +
       conjugate_bound(st$S[, 2L], grid, cs[2L])) / st$W -
    sum(penalty_conjugate(h, c * g))
  gap <- primal - dual
  relative <- if (primal > 0) max(gap, 0) / primal else 0
  if (is.na(relative) || is.na(primal)) relative <- Inf
  list(primal = primal, relative = relative)
}

# One round for one model at the scan's point: certify the current penalty
# (and the next ones the same point certifies), or take a Newton step.
glm_model_advance <- function(s, st, model_settings, cum, grid, generated) {
  if (s$done) return(s)
  repeat {
    lambda <- s$lambda[s$step]
    cert <- glm_certificate(s, st, model_settings, lambda, grid)
    # A step that raised the objective is halved back towards its start.
    if (!is.null(s$previous) && s$halvings < glm_most_halvings &&
        !(cert$primal <= s$previous$primal * (1 + 1e-12))) {
      s$a0 <- (s$a0 + s$previous$a0) / 2
      s$beta <- (s$beta + s$previous$beta) / 2
      s$halvings <- s$halvings + 1L
      s$newton <- s$newton + 1L
      s$steps_here <- s$steps_here + 1L
      return(s)
    }
    s$previous <- NULL
    s$halvings <- 0L
    certified <- cert$relative <= model_settings$thresh &&
      is.finite(cert$primal)
    if (!certified && s$steps_here < glm_most_steps) break
    dev <- 2 * s$W * st$loss / st$W
    s$record[[s$step]] <- list(
      a0 = s$a0, beta = s$beta, lambda = lambda, gap = cert$relative,
      objective = cert$primal, converged = certified,
      dev.ratio = if (s$nulldev > 0) 1 - dev / s$nulldev else 0,
      passes = s$steps_here, heldout = st$heldout)
    s$steps_here <- 0L
    if (s$step == length(s$lambda) ||
        (generated && glm_sequence_ends(s, st, model_settings, cum))) {
      s$done <- TRUE
      return(s)
    }
    s$step <- s$step + 1L
  }
  s$previous <- list(a0 = s$a0, beta = s$beta, primal = cert$primal)
  step <- glm_newton_step(s, st, model_settings, lambda)
  s$a0 <- step$a0
  s$beta <- step$beta
  s$newton <- s$newton + 1L
  s$steps_here <- s$steps_here + 1L
  s
}

# glmnet's rules that end a generated sequence early (path_record.cpp).
glm_sequence_ends <- function(s, st, model_settings, cum) {
  k <- length(s$record)
  if (k < min(5L, length(s$lambda))) return(FALSE)
  ratios <- vapply(s$record, `[[`, double(1), "dev.ratio")
  last <- s$record[[k]]
  df <- sum(last$beta != 0)
  if (df > model_settings$dfmax) return(TRUE)
  growth <- !any(model_settings$lower.limits == 0 |
                   model_settings$upper.limits == 0)
  ratios[k] > 0.999 || (growth && cum$levelled_off(ratios)) ||
    cum$variance_exhausted(st$variance / st$W)
}

# The quadratic model at the scan's point, solved at `lambda` by the
# gaussian engine on the pseudo-design of its statistics: its objective
# is the engine's least squares times (sum of working weights) / (sum of
# weights), so the penalty is scaled by the inverse, and the engine's
# ridge part, which it divides by the response's spread, is scaled back.
glm_newton_step <- function(s, st, model_settings, lambda) {
  inc <- s$included
  q <- sum(inc) + 1L
  if (q == 1L) {
    # No column enters: the intercept's Newton step.
    a0 <- s$a0 + if (model_settings$intercept)
      max(min((st$R[1L] + st$R[2L]) / st$m_w, 5), -5) else 0
    return(list(a0 = a0, beta = s$beta))
  }
  keep <- c(which(inc), length(s$beta) + 1L)
  d <- c(s$scale[inc], 1)
  mean <- (st$m_shift[keep] + st$m_mean[keep]) / d
  m2 <- st$m_m2[keep, keep, drop = FALSE] / tcrossprod(d)
  lo <- st$m_lo[keep] / d
  hi <- st$m_hi[keep] / d
  constant <- !(lo < hi)
  constant[q] <- FALSE
  pseudo <- pseudo_design(st$m_w, mean, m2, constant,
                          model_settings$intercept)
  spread <- sqrt(sum(pseudo$weights * pseudo$y^2) / sum(pseudo$weights))
  h <- glm_penalty(s, model_settings, lambda)
  scale <- st$W / st$m_w
  alpha <- model_settings$alpha
  l1 <- lambda * alpha * scale
  l2 <- lambda * (1 - alpha) * scale
  if (alpha < 1 && spread > 0) l2 <- l2 * spread
  lambda_q <- l1 + l2
  alpha_q <- if (lambda_q > 0) l1 / lambda_q else 1
  # A model solved short of its tolerance still gives a step; only the
  # GLM's own certificate decides, so the engine's warning is not the
  # user's.
  path <- withCallingHandlers(
    engine_path(pseudo$x, pseudo$y, family = "gaussian",
                weights = pseudo$weights, alpha = alpha_q,
                lambda = lambda_q, standardize = FALSE,
                intercept = model_settings$intercept,
                thresh = 1e-13, maxit = model_settings$maxit,
                penalty.factor = model_settings$penalty.factor[inc],
                lower.limits = h$lower, upper.limits = h$upper,
                algorithm = model_settings$algorithm),
    kovra_not_certified = function(cnd) invokeRestart("muffleWarning"))
  b <- as.vector(path$beta[, 1L])
  beta <- s$beta
  beta[inc] <- b / s$scale[inc]
  a0 <- path$a0[1L]
  if (model_settings$intercept) {
    a0 <- a0 + mean[q] - sum(b * mean[-q])
  }
  list(a0 = a0, beta = beta)
}

# ---- The scan ------------------------------------------------------------

# One pass over the rows: for each model at its point (a0, beta), on its
# training rows, the statistics of its quadratic model and the sums its
# certificate needs; on its held-out rows, the errors of `measures`. The
# first scan also finds the centres and scales of the columns and checks
# the values.
glm_scan <- function(source, points, models, cum, grid, row_folds,
                     measures, errors, first = FALSE) {
  roles <- source$roles
  con <- source$con
  p <- length(source$predictors)
  M <- length(models)
  names_all <- c(source$predictors, unlist(roles))
  chunk <- getOption("kovra.database_chunk",
                     max(1000L, 2e6 %/% length(names_all)))
  check_count(chunk, "getOption(\"kovra.database_chunk\")")
  res <- tryCatch(DBI::dbSendQuery(con, rows_sql(source)), error = function(e) {
    stop(sprintf("the database could not send the rows of 'x': %s",
                 conditionMessage(e)), call. = FALSE)
  })
  on.exit(DBI::dbClearResult(res), add = TRUE)
  B <- vapply(points, `[[`, double(p), "beta")
  dim(B) <- c(p, M)
  a0 <- vapply(points, `[[`, double(1), "a0")
  G <- length(grid)
  acc <- lapply(seq_len(M), function(m) {
    e <- new.env(parent = emptyenv())
    e$groups <- list()
    e$std <- new.env(parent = emptyenv())
    e$std$groups <- list()
    e$W <- 0; e$n <- 0; e$loss <- 0; e$variance <- 0
    e$R <- c(0, 0); e$O <- c(0, 0); e$G <- matrix(0, p, 2L)
    e$S <- matrix(0, G, 2L); e$y_sum <- 0; e$offset_sum <- 0
    e$heldout <- NULL
    e
  })
  seen <- 0
  keys <- NULL
  y_range <- NULL
  repeat {
    rows <- withCallingHandlers(
      DBI::dbFetch(res, n = chunk),
      warning = function(w) {
        stop(sprintf(paste0(
          "the database table 'x' sent values that are not plain numbers ",
          "(%s); clean the column in the database before fitting"),
          conditionMessage(w)), call. = FALSE)
      })
    if (nrow(rows) == 0L) break
    missing <- vapply(rows, anyNA, logical(1))
    if (any(missing)) stop_missing(names_all[missing], roles)
    check_column_types(rows, names_all, roles)
    nr <- nrow(rows)
    x <- matrix(0, nr, p)
    for (j in seq_len(p)) x[, j] <- as.double(rows[[j]])
    y <- as.double(rows[[roles$y]])
    off <- if (!is.null(roles$offset)) as.double(rows[[roles$offset]]) else
      rep(0, nr)
    w <- if (!is.null(roles$weights)) as.double(rows[[roles$weights]]) else
      rep(1, nr)
    fold <- if (!is.null(roles$foldid)) as.double(rows[[roles$foldid]]) else
      if (!is.null(row_folds)) row_folds[seen + seq_len(nr)] else NULL
    seen <- seen + nr
    if (first) {
      check_stream_values(cbind(x, y, off), w,
                          c(source$predictors, roles$y,
                            if (!is.null(roles$offset)) roles$offset else
                              "offset"), roles)
      bad <- w > 0 & !cum$allowed(y)
      if (any(bad)) stop_glm_response(y[bad][1L], roles$y, cum)
      if (any(w > 0)) {
        y_range <- range(y_range, y[w > 0])
      }
      if (!is.null(fold) && (anyNA(fold) || any(fold != round(fold)))) {
        stop(sprintf(paste0(
          "the folds (column '%s' of the database table 'x') must be whole ",
          "numbers"), roles$foldid), call. = FALSE)
      }
    }
    if (!is.null(fold)) keys <- union(keys, unique(fold))
    eta_all <- x %*% B
    for (m in seq_len(M)) {
      e <- acc[[m]]
      k <- models[[m]]$fold
      train <- if (is.null(k)) rep(TRUE, nr) else fold != k
      eta <- off + a0[m] + eta_all[, m]
      if (!is.null(k) && !is.null(measures) && any(!train)) {
        held <- !train
        link <- eta[held]
        errs <- vapply(measures, function(measure) {
          sum(w[held] * errors(link, y[held], measure))
        }, double(1))
        e$heldout <- (if (is.null(e$heldout)) 0 else e$heldout) +
          c(weight = sum(w[held]), n = sum(held), errs)
      }
      if (!any(train)) next
      xt <- x[train, , drop = FALSE]
      yt <- y[train]
      wt <- w[train]
      ot <- off[train]
      et <- eta[train]
      mu <- cum$mean(et)
      r <- yt - mu
      v <- cum$working_variance(mu)
      e$n <- e$n + length(yt)
      e$W <- e$W + sum(wt)
      e$y_sum <- e$y_sum + sum(wt * yt)
      e$offset_sum <- e$offset_sum + sum(wt * ot)
      e$loss <- e$loss + sum(wt * cum$loss(yt, et))
      e$variance <- e$variance + sum(wt * cum$variance(mu))
      up <- r > 0
      wr <- wt * r
      e$R <- e$R + c(sum(wr[up]), sum(wr[!up]))
      e$O <- e$O + c(sum(wr[up] * ot[up]), sum(wr[!up] * ot[!up]))
      e$G[, 1L] <- e$G[, 1L] + drop(crossprod(xt[up, , drop = FALSE], wr[up]))
      e$G[, 2L] <- e$G[, 2L] + drop(crossprod(xt[!up, , drop = FALSE],
                                              wr[!up]))
      base <- cum$conjugate(yt)
      for (sgn in 1:2) {
        at <- if (sgn == 1L) up else !up
        if (!any(at)) next
        qv <- yt[at] - outer(r[at], grid)
        conj <- cum$conjugate(qv) - base[at]
        dim(conj) <- dim(qv)
        e$S[, sgn] <- e$S[, sgn] + drop(crossprod(conj, wt[at]))
      }
      z <- cbind(xt, et - ot + r / v)
      if (is.null(e$shift)) e$shift <- z[1L, ]
      merge_chunk(e, 1, z - rep(e$shift, each = nrow(z)), wt * v)
      if (first) {
        if (is.null(e$std$shift)) e$std$shift <- xt[1L, ]
        merge_chunk(e$std, 1, xt - rep(e$std$shift, each = nrow(xt)), wt)
      }
    }
  }
  if (seen == 0) stop("the database table 'x' has no rows", call. = FALSE)
  out <- lapply(seq_len(M), function(m) {
    e <- acc[[m]]
    quad <- e$groups[[1L]]
    st <- list(n = e$n, W = e$W, loss = e$loss, variance = e$variance,
               R = e$R, O = e$O, G = e$G, S = e$S, heldout = e$heldout,
               y_mean = e$y_sum / e$W, offset_mean = e$offset_sum / e$W,
               y_range = y_range)
    if (!is.null(quad)) {
      st$m_w <- quad$w
      st$m_mean <- quad$mean
      st$m_m2 <- quad$m2
      st$m_shift <- e$shift
      st$m_lo <- quad$lo
      st$m_hi <- quad$hi
    }
    if (first) {
      std <- e$std$groups[[1L]]
      if (is.null(std) || !(std$w > 0)) {
        st$x_mean <- st$x_var <- rep(0, p)
        st$x_lo <- rep(Inf, p)
        st$x_hi <- rep(-Inf, p)
      } else {
        st$x_mean <- e$std$shift + std$mean
        st$x_var <- diag(std$m2) / std$w
        st$x_lo <- std$lo
        st$x_hi <- std$hi
      }
    }
    st
  })
  list(models = out, scans = 1L, groups = sort(keys))
}

# The SELECT of the columns a scan reads, made once per source: quoting
# every name through the connection costs more than a small table's scan.
rows_sql <- function(source) {
  if (is.null(source$cache$rows_sql)) {
    pieces <- sql_pieces(source)
    source$cache$rows_sql <- paste0(
      "SELECT ", paste(pieces$all, collapse = ", "), " ", pieces$from)
  }
  source$cache$rows_sql
}

stop_glm_response <- function(value, col, cum) {
  stop(sprintf(paste0(
    "the response (column '%s' of the database table 'x') has the value ",
    "%s; this family needs %s: derive such a column in the database (for ",
    "example dplyr::mutate(%s = as.numeric(%s == ...)) for two classes)"),
    col, format(value), cum$allowed_text, col, col), call. = FALSE)
}

# The "kovra" object of a model's path.
glm_database_fit <- function(s, run, source, model_settings, call) {
  rec <- s$record
  k <- length(rec)
  p <- length(source$predictors)
  dense <- vapply(rec, `[[`, double(p), "beta")
  dim(dense) <- c(p, k)
  beta <- Matrix::Matrix(dense, sparse = TRUE)
  path <- list(
    a0 = vapply(rec, `[[`, double(1), "a0"), beta = beta,
    df = colSums(dense != 0), lambda = vapply(rec, `[[`, double(1), "lambda"),
    dev.ratio = vapply(rec, `[[`, double(1), "dev.ratio"),
    nulldev = s$nulldev,
    npasses = sum(vapply(rec, `[[`, integer(1), "passes")),
    gap = vapply(rec, `[[`, double(1), "gap"),
    passes = vapply(rec, `[[`, integer(1), "passes"),
    converged = vapply(rec, `[[`, logical(1), "converged"),
    objective = vapply(rec, `[[`, double(1), "objective"))
  labels <- list(names = source$predictors, named = TRUE)
  shape <- matrix(0, 1L, p, dimnames = list(NULL, source$predictors))
  fit <- new_kovra(path, model_settings, labels, c("0", "1"), shape, 0, NULL,
                   NULL, call)
  fit$nobs <- if (s$n <= .Machine$integer.max) as.integer(s$n) else s$n
  fit$offset <- !is.null(source$roles$offset)
  fit$fingerprint <- NULL
  fit$database <- list(method = "stream", scans = run$scans,
                       newton = run$newton, columns = source$roles,
                       folds = run$groups)
  if (!all(path$converged)) {
    warning(warningCondition(sprintf(paste0(
      "%d of %d penalties stopped after %d Newton steps above the relative ",
      "duality gap %s; raise 'thresh'"), sum(!path$converged), k,
      glm_most_steps, format(model_settings$thresh)),
      class = "kovra_not_certified"))
  }
  fit
}

# cv_kovra() of a GLM on a database table: the full path, then every
# fold's path, the folds advanced together so that each scan serves them
# all, then one scan that scores each fold's held-out rows at every
# penalty of the full path.
database_glm_cv <- function(x, y, weights, offset, lambda, type.measure,
                            nfolds, foldid, keep, cv_call, fit_call, dots) {
  family <- dots$family
  measure <- resolve_measure(type.measure, family)
  if (measure == "auc") {
    stop(paste0(
      "type.measure = \"auc\" ranks every row's prediction, which a ",
      "database table does not send; use \"deviance\" or \"class\""),
      call. = FALSE)
  }
  check_flag(keep, "keep")
  if (isTRUE(keep)) {
    stop(paste0(
      "keep = TRUE keeps every row's out-of-fold prediction, which a ",
      "database table does not send; use keep = FALSE"), call. = FALSE)
  }
  source <- database_source(x, list(y = y, weights = weights,
                                    offset = offset, foldid = foldid))
  source$cache <- new.env(parent = emptyenv())
  fit <- do.call(kovra, c(list(structure(list(source = source),
                                         class = "kovra_statistics"),
                               y, weights = weights, offset = offset,
                               lambda = lambda), dots))
  fit$call <- fit_call
  model_settings <- settings_of(fit)
  row_folds <- NULL
  groups <- fit$database$folds
  if (is.null(foldid)) {
    check_count(nfolds, "nfolds", min = 3L)
    if (nfolds > fit$nobs) {
      stop(sprintf(paste0(
        "'nfolds' is %d but 'x' has only %s rows; use at most one fold ",
        "per row"), as.integer(nfolds), format(fit$nobs)), call. = FALSE)
    }
    row_folds <- sample(rep(seq_len(nfolds), length.out = fit$nobs))
    groups <- seq_len(nfolds)
  }
  K <- length(groups)
  if (K < 3L) {
    stop(sprintf(paste0(
      "'foldid' names %d fold%s; cross-validation needs at least 3"),
      K, if (K == 1L) "" else "s"), call. = FALSE)
  }
  fold_lambda <- if (!is.null(lambda)) fit$lambda
  models <- lapply(groups, function(k) list(fold = k))
  run <- glm_database_paths(source, model_settings, fold_lambda,
                            is.null(fold_lambda), models, row_folds)
  uncertified <- sum(vapply(run$paths, function(s) {
    !all(vapply(s$record, `[[`, logical(1), "converged"))
  }, logical(1)))
  if (uncertified > 0L) {
    warning(warningCondition(sprintf(paste0(
      "in %d of %d folds some penalties stopped after %d Newton steps ",
      "above the relative duality gap %s; raise 'thresh'"),
      uncertified, K, glm_most_steps, format(model_settings$thresh)),
      class = "kovra_not_certified"))
  }
  coefs <- lapply(run$paths, function(s) {
    rec <- s$record
    beta <- vapply(rec, `[[`, double(length(s$beta)), "beta")
    dim(beta) <- c(length(s$beta), length(rec))
    as.matrix(interpolate_coefficients(
      stack_coefficients(vapply(rec, `[[`, double(1), "a0"),
                         Matrix::Matrix(beta, sparse = TRUE)),
      vapply(rec, `[[`, double(1), "lambda"), fit$lambda))
  })
  score <- glm_score(source, groups, row_folds, coefs, measure,
                     kovra_family(family)$errors)
  errors <- score$errors / score$weight
  out <- cv_stats(errors, score$weight, rep(K, ncol(errors)), measure)
  out$lambda <- fit$lambda[out$keep]
  out$nzero <- stats::setNames(fit$df, names(fit$a0))[out$keep]
  fit$database$scans <- fit$database$scans + run$scans + 1L
  fit$database$newton <- fit$database$newton + run$newton
  fit$database$folds <- NULL
  result <- c(out[c("lambda", "cvm", "cvsd", "cvup", "cvlo", "nzero")],
              list(call = cv_call,
                   name = stats::setNames(measure_name(measure, family),
                                          measure),
                   kovra.fit = fit),
              choose_lambda(out$lambda, out$cvm, out$cvsd, measure),
              list(nfolds = K, database = fit$database))
  structure(result, class = "cv_kovra")
}

# One scan: each fold's held-out rows scored at its coefficients `coefs`
# (one column per penalty, intercept first): the weighted sums of their
# errors under `measure` and their weights, one row per fold.
glm_score <- function(source, groups, row_folds, coefs, measure, errors) {
  roles <- source$roles
  p <- length(source$predictors)
  K <- length(groups)
  L <- ncol(coefs[[1L]])
  chunk <- getOption("kovra.database_chunk",
                     max(1000L, 2e6 %/% (p + length(roles))))
  res <- tryCatch(DBI::dbSendQuery(source$con, rows_sql(source)), error = function(e) {
    stop(sprintf("the database could not send the rows of 'x': %s",
                 conditionMessage(e)), call. = FALSE)
  })
  on.exit(DBI::dbClearResult(res), add = TRUE)
  sums <- matrix(0, K, L)
  weight <- numeric(K)
  seen <- 0
  repeat {
    rows <- suppressWarnings(DBI::dbFetch(res, n = chunk))
    nr <- nrow(rows)
    if (nr == 0L) break
    x <- matrix(0, nr, p)
    for (j in seq_len(p)) x[, j] <- as.double(rows[[j]])
    y <- as.double(rows[[roles$y]])
    off <- if (!is.null(roles$offset)) as.double(rows[[roles$offset]]) else 0
    w <- if (!is.null(roles$weights)) as.double(rows[[roles$weights]]) else
      rep(1, nr)
    fold <- if (!is.null(roles$foldid)) as.double(rows[[roles$foldid]]) else
      row_folds[seen + seq_len(nr)]
    seen <- seen + nr
    for (k in seq_len(K)) {
      at <- fold == groups[k]
      if (!any(at)) next
      link <- cbind(1, x[at, , drop = FALSE]) %*% coefs[[k]] +
        (if (length(off) > 1L) off[at] else off)
      err <- errors(link, y[at], measure)
      sums[k, ] <- sums[k, ] + drop(crossprod(w[at], err))
      weight[k] <- weight[k] + sum(w[at])
    }
  }
  list(errors = sums, weight = weight)
}
