# Fixtures for the path, methods and cross-validation tests.

# A seeded regression whose columns are correlated, off-centre and on very
# different scales, so that centring and standardising both matter. `k`
# true non-zero coefficients.
path_data <- function(n, p, seed, k = min(5L, p), rho = 0.3) {
  withr_seed(seed, {
    z <- rnorm(n)
    X <- sqrt(1 - rho) * matrix(rnorm(n * p), n, p) + sqrt(rho) * z
    X <- X * rep(exp(seq(-0.5, 0.5, length.out = p)), each = n) +
      rep(seq(-1, 1, length.out = p), each = n)
    colnames(X) <- sprintf("x%02d", seq_len(p))
    beta <- c(rep_len(c(2, -1.5, 1), k), rep(0, p - k)) /
      exp(seq(-0.5, 0.5, length.out = p))
    y <- drop(X %*% beta) + 5 + rnorm(n)
    list(X = X, y = y)
  })
}

# n rows of p columns in an AR(1) chain of correlation rho, each of unit
# variance, from the next n * p normal draws.
ar1_columns <- function(n, p, rho) {
  x <- matrix(rnorm(n * p), n, p)
  for (j in seq_len(p)[-1]) {
    x[, j] <- rho * x[, j - 1] + sqrt(1 - rho^2) * x[, j]
  }
  x
}

# Evaluates `code` with the random-number generator seeded, leaving the
# caller's stream as it was.
withr_seed <- function(seed, code) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv())
          else assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  code
}

# The error raised by `expr`, whose message must be exactly `message`.
expect_error_message <- function(expr, message) {
  err <- tryCatch({
    expr
    NULL
  }, error = function(e) e)
  if (is.null(err)) fail(sprintf("no error; expected \"%s\"", message))
  else expect_identical(conditionMessage(err), message)
  invisible(err)
}

# 1/n standard deviation.
sd_n <- function(x) sqrt(mean((x - mean(x))^2))

# Largest violation of the optimality conditions of
#   ||y - a0 - X beta||^2 / (2n) + lambda sum_j s_j |beta_j|
# on the original data: the residuals sum to zero when there is an
# intercept, |x_j' r| / n <= lambda s_j for a zero beta_j and
# x_j' r / n = lambda s_j sign(beta_j) for a non-zero one. Constant columns
# are left out, as the fit leaves them out.
path_kkt <- function(X, y, a0, beta, lambda, intercept, standardize) {
  n <- nrow(X)
  r <- y - a0 - drop(X %*% beta)
  s <- if (standardize) apply(X, 2, sd_n) else rep(1, ncol(X))
  used <- apply(X, 2, function(x) any(x != x[1]))
  g <- drop(crossprod(X, r)) / n
  active <- beta != 0 & used
  idle <- beta == 0 & used
  worst <- max(abs(g[active] - lambda * s[active] * sign(beta[active])),
               pmax(abs(g[idle]) - lambda * s[idle], 0), 0)
  c(kkt = worst,
    mean_residual = if (intercept) abs(mean(r)) else 0)
}

# Runs `code` with the function `fun` of the kovra namespace traced: at
# every entry, `on_call` is called with the function's arguments named in
# `args`, and at every exit `on_exit`, if given, with its value.
with_traced <- function(fun, args, on_call, code, on_exit = NULL) {
  tracer <- as.call(c(on_call, lapply(args, as.name)))
  ns <- asNamespace("kovra")
  if (is.null(on_exit)) {
    suppressMessages(trace(fun, tracer = tracer, where = ns, print = FALSE))
  } else {
    exit <- as.call(list(on_exit, quote(returnValue())))
    suppressMessages(trace(fun, tracer = tracer, exit = exit, where = ns,
                           print = FALSE))
  }
  on.exit(suppressMessages(untrace(fun, where = ns)))
  code
}

# An interrupt, as Ctrl-C raises it.
interrupt_condition <- function() {
  structure(class = c("interrupt", "condition"),
            list(message = "interrupted", call = NULL))
}

png_of <- function(draw) {
  file <- tempfile(fileext = ".png")
  grDevices::png(file, width = 480, height = 360)
  on.exit(grDevices::dev.off())
  draw()
  file
}
