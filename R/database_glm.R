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
# serves every fold (database_glm_cv.R).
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
                               models, row_folds) {
  cum <- kovra_family(model_settings$family)$cumulant
  grid <- glm_dual_grid()
  p <- length(source$predictors)
  M <- length(models)
  points <- lapply(seq_len(M), function(m) list(a0 = 0, beta = rep(0, p)))
  scan <- glm_scan(source, points, models, cum, grid, row_folds,
                   first = TRUE)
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
    scan <- glm_scan(source, points, models, cum, grid, row_folds)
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
    scan <- glm_scan(source, points, models, cum, grid, row_folds)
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
      paste0("the weights of the database table 'x' are all zero; give at ",
             "least one row a positive weight")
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
      passes = s$steps_here)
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
