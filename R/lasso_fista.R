#' Fit the lasso by FISTA
#'
#' Minimises \deqn{F(\beta) = \|y - X\beta\|^2 / (2n) + \lambda \|\beta\|_1}{F(beta) = ||y - X beta||^2 / (2n) + lambda ||beta||_1}
#' over \eqn{\beta}{beta} by FISTA with the constant step \eqn{1/L}, where
#' \eqn{L} is the largest eigenvalue of \eqn{X^T X / n}{X'X / n}, estimated by
#' power iteration. The fit starts from \eqn{\beta = 0}{beta = 0}. There is no
#' intercept and no standardisation: centre and scale `X` and `y` first if
#' you want them.
#'
#' The fit stops when the coefficients change by less than `tol` between two
#' iterations, relative to their Euclidean norm (or to 1 when the norm is
#' smaller), and they meet the lasso's optimality conditions, with
#' \eqn{c = X^T(y - X\beta)/n}{c = X'(y - X beta) / n}, to within 1000 `tol`
#' of \eqn{\lambda + L\|\beta\|}{lambda + L ||beta||}; or after `max_iter`
#' iterations. The second test catches what the first misses: coefficients
#' much smaller than 1 (data on a small scale, a warm start from a distant
#' penalty) and a momentum step that happens to be short. The defaults,
#' `tol = 1e-7` and `max_iter = 10000`, give coefficients accurate to about
#' six significant digits on standardised real data within a few hundred
#' iterations; lower
#' `tol` for more digits, and raise `max_iter` for badly conditioned designs
#' (strongly correlated columns), where FISTA needs more iterations.
#'
#' A long fit can be interrupted (Ctrl-C, or Esc in the R GUIs): it stops
#' at once and signals R's usual interrupt condition.
#'
#' For a whole path of penalties, with an intercept, standardisation and
#' cross-validation, use [kovra()] and [cv_kovra()].
#'
#' @param X Numeric matrix with `n` rows (observations) and `p` columns
#'   (predictors); integer and logical matrices are converted. No missing or
#'   infinite values, and no values beyond 1e150 in magnitude nor non-zero
#'   columns whose values all lie below 1e-150 (their squares do not fit in
#'   a double): rescale such columns.
#' @param y Numeric response with `n` values, one per row of `X`, none
#'   beyond 1e150 in magnitude.
#' @param lambda Penalty: a single finite number, at least 0.
#' @param max_iter Largest number of iterations: a whole number, at least 1.
#' @param tol Tolerance of the stopping test: a number between 0 and 1
#'   (exclusive).
#' @return A list with elements
#'   \describe{
#'   \item{beta}{the `p` coefficients;}
#'   \item{iterations}{the number of iterations run (an integer);}
#'   \item{objective}{\eqn{F} at the returned coefficients;}
#'   \item{converged}{`TRUE` if both stopping tests were met, `FALSE` if the
#'     fit stopped at `max_iter`;}
#'   \item{cuda}{always `FALSE`: kovra fits on the CPU.}
#'   }
#' @seealso [session_create()] to fit many penalties on the same data;
#'   [kovra()] for lasso and elastic-net paths.
#' @export
#' @examples
#' X <- scale(as.matrix(mtcars[, -1]))
#' y <- mtcars$mpg - mean(mtcars$mpg)
#' fit <- lasso_fista(X, y, lambda = 0.5)
#' round(setNames(fit$beta, colnames(X)), 3)
#' fit$converged
lasso_fista <- function(X, y, lambda, max_iter = 10000L, tol = 1e-7) {
  check_design(X)
  check_response(y, nrow(X))
  check_magnitudes(X, y)
  check_lambda(lambda)
  check_max_iter(max_iter)
  check_tol(tol)
  .Call(`_kovra_lasso_fista_cpp`, X, y, lambda, max_iter, tol)
}
