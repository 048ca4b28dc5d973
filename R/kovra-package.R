#' kovra: lasso regression by FISTA
#'
#' kovra fits lasso-penalised least squares,
#' \deqn{F(\beta) = \|y - X\beta\|^2 / (2n) + \lambda \|\beta\|_1,}{F(beta) = ||y - X beta||^2 / (2n) + lambda ||beta||_1,}
#' on a dense design matrix by FISTA, the accelerated proximal-gradient method
#' with a constant step.
#'
#' Start with [lasso_fista()] for a single fit. To fit one penalty after
#' another on the same data, open a fitting session with [session_create()]:
#' the data are copied and the step size worked out once, and each fit can
#' start from the previous solution. Other compiled packages can call the
#' native core directly; see the package README for the C API.
#'
#' @keywords internal
#' @docType package
#' @name kovra-package
#' @aliases kovra-package
#' @useDynLib kovra, .registration = TRUE
#' @importFrom Rcpp evalCpp
NULL
