# The exported functions check their arguments in R and stop with a message
# that names the argument and the problem; native code never sees the call.

set.seed(41)
X <- matrix(rnorm(60), 20, 3)
y <- rnorm(20)

X_gaps <- X
X_gaps[2, 1] <- NA
X_gaps[3, 3] <- Inf
X_one_gap <- X
X_one_gap[5, 2] <- -Inf
y_gaps <- y
y_gaps[3] <- NaN
y_gaps[7] <- NA

msg <- list(
  X_type = "'X' must be a numeric matrix, not %s; convert it with as.matrix()",
  X_empty = "'X' has %d rows and %d columns; it needs at least one of each",
  gaps = "'%s' has %s (the first at %s); remove or impute them before fitting",
  y_type = "'y' must be a numeric vector, not %s",
  y_length = "'y' has %d values but 'X' has %d rows; give one response value per row of 'X'",
  lambda = "'lambda' must be a single finite number >= 0, not %s",
  max_iter = "'max_iter' must be a single whole number between 1 and 2147483647, not %s",
  tol = "'tol' must be a single number in (0, 1), such as 1e-7, not %s",
  warm = "'warm_start' must be TRUE or FALSE, not %s",
  session = "'session' must be a kovra session from session_create(), not %s",
  big = paste0(
    "column%s of 'X' %s values as large as %s, too large for double ",
    "precision to hold their squares (the limit is 1e150); divide %s by a ",
    "constant (%s then that constant times larger)"),
  small = paste0(
    "column%s of 'X' %s no value larger than %s, too small for double ",
    "precision to hold their squares (the limit is 1e-150); multiply %s by ",
    "a constant (%s then that constant times smaller)"),
  big_y = paste0(
    "'y' has values as large as %s, too large for double precision to hold ",
    "their squares (the limit is 1e150); divide 'y' and 'lambda' by a ",
    "constant (the coefficients are then that constant times smaller)")
)
# Columns (and a y) whose squares overflow or underflow a double: the fit
# would answer zeros, garbage or an infinite objective.
at_scale <- function(j, s) replace(X, cbind(seq_len(20), j), X[, j] * s)
one <- c("", "has", "it", "its coefficient is")
all3 <- c("s", "have", "them", "their coefficients are")
scale_msg <- function(kind, cols, top, w) {
  sprintf(msg[[kind]], paste0(w[1], " ", cols), w[2], top, w[3], w[4])
}

bad_design <- list(
  list(args = list(X = as.vector(X)),
       msg = sprintf(msg$X_type, "a double vector")),
  list(args = list(X = as.vector(X) > 0 + seq_along(X)),
       msg = sprintf(msg$X_type, "a logical vector")),
  list(args = list(X = seq_along(X)),
       msg = sprintf(msg$X_type, "an integer vector")),
  list(args = list(X = structure(list(), class = "not_a_matrix")),
       msg = sprintf(msg$X_type, "an object of class \"not_a_matrix\"")),
  list(args = list(X = as.data.frame(X)),
       msg = sprintf(msg$X_type, "a data frame")),
  list(args = list(X = list(1, 2)), msg = sprintf(msg$X_type, "a list")),
  list(args = list(X = matrix("1", 20, 3)),
       msg = "'X' must be a numeric matrix, not a character matrix"),
  list(args = list(X = matrix(numeric(0), 0, 3), y = numeric(0)),
       msg = sprintf(msg$X_empty, 0L, 3L)),
  list(args = list(X = matrix(numeric(0), 20, 0)),
       msg = sprintf(msg$X_empty, 20L, 0L)),
  list(args = list(X = X_gaps),
       msg = sprintf(msg$gaps, "X", "2 missing or infinite values",
                     "row 2, column 1")),
  list(args = list(X = X_one_gap),
       msg = sprintf(msg$gaps, "X", "1 missing or infinite value",
                     "row 5, column 2")),
  list(args = list(y = y[-1]), msg = sprintf(msg$y_length, 19L, 20L)),
  list(args = list(y = c(y, 0)), msg = sprintf(msg$y_length, 21L, 20L)),
  list(args = list(y = y_gaps),
       msg = sprintf(msg$gaps, "y", "2 missing or infinite values",
                     "position 3")),
  list(args = list(y = as.character(y)),
       msg = sprintf(msg$y_type, "a character vector")),
  list(args = list(y = as.list(y)), msg = sprintf(msg$y_type, "a list")),
  list(args = list(y = cbind(y, y)),
       msg = sprintf(msg$y_type, "a double matrix")),
  list(args = list(X = at_scale(2, 1e300)),
       msg = scale_msg("big", "2", format(max(abs(X[, 2])) * 1e300,
                                          digits = 3), one)),
  list(args = list(X = X / max(abs(X)) * .Machine$double.xmax),
       msg = scale_msg("big", "1, 2, 3", "1.8e+308", all3)),
  list(args = list(X = at_scale(3, 1e-300)),
       msg = scale_msg("small", "3", format(max(abs(X[, 3])) * 1e-300,
                                            digits = 3), one)),
  list(args = list(X = X * 1e-310),
       msg = scale_msg("small", "1, 2, 3", format(max(abs(X)) * 1e-310,
                                                  digits = 3), all3)),
  list(args = list(y = y * 1e300),
       msg = sprintf(msg$big_y, format(max(abs(y)) * 1e300, digits = 3)))
)

bad_controls <- list(
  list(args = list(lambda = -1), msg = sprintf(msg$lambda, "-1")),
  list(args = list(lambda = NA_real_), msg = sprintf(msg$lambda, "NA")),
  list(args = list(lambda = Inf), msg = sprintf(msg$lambda, "Inf")),
  list(args = list(lambda = c(0.1, 0.2)),
       msg = sprintf(msg$lambda, "a double vector of length 2")),
  list(args = list(lambda = "0.1"), msg = sprintf(msg$lambda, "\"0.1\"")),
  list(args = list(max_iter = 0), msg = sprintf(msg$max_iter, "0")),
  list(args = list(max_iter = 1.5), msg = sprintf(msg$max_iter, "1.5")),
  list(args = list(max_iter = NA_integer_), msg = sprintf(msg$max_iter, "NA")),
  list(args = list(max_iter = 1e10), msg = sprintf(msg$max_iter, "1e+10")),
  list(args = list(tol = 0), msg = sprintf(msg$tol, "0")),
  list(args = list(tol = -1), msg = sprintf(msg$tol, "-1")),
  list(args = list(tol = NA_real_), msg = sprintf(msg$tol, "NA")),
  list(args = list(tol = 1), msg = sprintf(msg$tol, "1")),
  list(args = list(tol = 1L), msg = sprintf(msg$tol, "1")),
  list(args = list(tol = 2.5), msg = sprintf(msg$tol, "2.5")),
  list(args = list(tol = Inf), msg = sprintf(msg$tol, "Inf")),
  list(args = list(tol = NaN), msg = sprintf(msg$tol, "NaN")),
  list(args = list(tol = c(1e-7, 1e-8)),
       msg = sprintf(msg$tol, "a double vector of length 2"))
)

bad_session <- list(
  list(args = list(session = 1), msg = sprintf(msg$session, "a double vector")),
  list(args = list(session = "s"),
       msg = sprintf(msg$session, "a character vector")),
  list(args = list(session = NULL), msg = sprintf(msg$session, "NULL")),
  list(args = list(session = structure(session_create(), class = NULL)),
       msg = sprintf(msg$session, paste(
         "an external pointer without the class \"kovra_session\"; do not",
         "change the attributes of a session's handle")))
)

bad_warm_start <- list(
  list(args = list(warm_start = NA), msg = sprintf(msg$warm, "NA")),
  list(args = list(warm_start = "yes"), msg = sprintf(msg$warm, "\"yes\"")),
  list(args = list(warm_start = 1), msg = sprintf(msg$warm, "1")),
  list(args = list(warm_start = c(TRUE, FALSE)),
       msg = sprintf(msg$warm, "a logical vector of length 2"))
)

# Runs `fun` on its defaults overridden by each case and expects an R error
# (not one raised in native code) with exactly the case's message.
expect_refusals <- function(fun, defaults, cases) {
  for (case in cases) {
    args <- defaults
    args[names(case$args)] <- case$args  # keeps NULL values, unlike modifyList
    err <- expect_error(do.call(fun, args), case$msg, fixed = TRUE)
    expect_identical(conditionMessage(err), case$msg)
    expect_false(inherits(err, "C++Error"))
  }
}

test_that("lasso_fista() refuses bad data and controls in R", {
  expect_refusals(lasso_fista, list(X = X, y = y, lambda = 0.1),
                  c(bad_design, bad_controls))
})

test_that("session_set_data() refuses bad handles and data in R", {
  s <- session_create()
  session_set_data(s, X[1:5, 1:2], y[1:5])
  session_fit(s, 100)  # stores the zero solution
  expect_refusals(session_set_data, list(session = s, X = X, y = y),
                  c(bad_session, bad_design))
  expect_identical(attr(s, "kovra_n"), 5L)
  expect_identical(attr(s, "kovra_p"), 2L)
  # The stored solution survived: a warm start cannot stop in iteration 1.
  expect_identical(session_fit(s, 100, warm_start = TRUE)$iterations, 2L)
  session_destroy(s)
})

test_that("session_fit() refuses bad handles and controls in R", {
  s <- session_create()
  session_set_data(s, X, y)
  expect_refusals(session_fit, list(session = s, lambda = 0.1),
                  c(bad_session, bad_controls, bad_warm_start))
  session_destroy(s)
})

test_that("accepted values of every kind go through", {
  s <- session_create()
  expect_no_error(session_set_data(s, X > 0, as.integer(y > 0)))
  expect_no_error(session_set_data(s, X, matrix(y)))
  expect_no_error(session_fit(s, 0L, warm_start = TRUE, max_iter = 5,
                              tol = 0.5))
  expect_no_error(lasso_fista(X, y, 1L, max_iter = 2147483647, tol = 0.999))
  expect_no_error(lasso_fista(X, y, 1, tol = .Machine$double.xmin))
  expect_no_error(lasso_fista(round(X) * 1L, y, 0))
  # At the edges of what a double holds, but inside them; a zero column
  # has nothing to overflow.
  expect_no_error(lasso_fista(cbind(X * 1e149, 0), y * 1e149, 1))
  expect_true(lasso_fista(X * 1e-149, y * 1e-149, 0, max_iter = 1e6)$converged)
  expect_true(lasso_fista(X, y * 1e-300, 0, max_iter = 1e6)$converged)
  session_destroy(s)
})
