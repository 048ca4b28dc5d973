#' kovra: lasso and elastic-net paths with certified accuracy
#'
#' kovra fits lasso and elastic-net regularisation paths for linear
#' (`"gaussian"`) and logistic (`"binomial"`) regression, and chooses the
#' penalty by cross-validation, with the calling convention of \pkg{glmnet}.
#'
#' @section Paths and cross-validation:
#' [kovra()] fits a whole path, one penalty after another, and
#' [cv_kovra()] cross-validates it; both take glmnet's arguments
#' (`alpha`, `lambda`, `weights`, `offset`, `penalty.factor`,
#' `lower.limits`, `upper.limits`, ...) and return glmnet's fields, so code
#' written for `glmnet()` and `cv.glmnet()` runs by changing the function
#' names. `coef()`, `predict()`, `plot()`, `print()` and `family()` work as
#' they do for glmnet's results, and [assess.kovra()], [confusion.kovra()]
#' and [roc.kovra()] as glmnet's `assess.glmnet()`, `confusion.glmnet()` and
#' `roc.glmnet()`. `x` may be a dense matrix or a sparse `"dgCMatrix"`.
#'
#' Every penalty of a path is solved until its relative duality gap is at
#' most `thresh`: the gap bounds the distance of the objective from its
#' optimum, so each solution comes with a certificate of its accuracy,
#' kept in the fit.
#'
#' @section Single fits and fitting sessions:
#' [lasso_fista()] solves the lasso for one penalty by FISTA, with no
#' intercept and no standardisation. A fitting session
#' ([session_create()]) copies `X` and `y` once and then fits one penalty
#' after another, each starting from the previous solution if asked. Long
#' fits can be interrupted (Ctrl-C); a session keeps its last finished fit.
#'
#' @section C API:
#' Other compiled packages can call kovra's vector kernels and fitting
#' sessions directly, through R's registry of C-callable routines, with the
#' header `kovra.h` that kovra installs (`LinkingTo: kovra`). The header,
#' `system.file("include", "kovra.h", package = "kovra")`, describes every
#' function; the vignette shows a client.
#'
#' @seealso `vignette("kovra")` for a tour of the package.
#' @keywords internal
#' @docType package
#' @name kovra-package
#' @aliases kovra-package
#' @useDynLib kovra, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom stats coef deviance family fitted nobs predict
NULL

.onLoad <- function(libname, pkgname) {
  register_parsnip_hook()
}

.onUnload <- function(libpath) {
  remove_parsnip_hook()
}
