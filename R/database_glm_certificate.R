# The GLM duality gap of a fit on a database table, from a scan's sums
# (see database_glm.R for the dual point), and the engine's elastic-net
# penalty it is taken with (penalty.h).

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
