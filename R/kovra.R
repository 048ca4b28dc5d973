#' Fit a lasso regularisation path
#'
#' Fits the lasso for a decreasing sequence of penalties, with an intercept
#' and standardised predictors by default, and returns the coefficients of
#' every fit on the original scale of the data. For each penalty
#' \eqn{\lambda}{lambda} it minimises
#' \deqn{\frac{1}{2n}\|y - \beta_0 - X\beta\|^2 + \lambda \sum_j s_j |\beta_j|,}{||y - beta0 - X beta||^2 / (2n) + lambda sum_j s_j |beta_j|,}
#' where \eqn{s_j}{s_j} is the standard deviation of column \eqn{j} when
#' `standardize = TRUE` and 1 otherwise: standardising puts the predictors on
#' an equal footing for the penalty, and the coefficients are reported for
#' the unscaled columns. This is the problem glmnet solves for the Gaussian
#' family with `alpha = 1`, on the same scale of \eqn{\lambda}{lambda}.
#'
#' The data are prepared once: with `intercept = TRUE` the columns of `X`
#' and `y` are centred; with `standardize = TRUE` each column is divided by
#' its standard deviation, \eqn{\sqrt{\sum_i (x_{ij} - \bar x_j)^2 / n}}{sqrt(sum_i (x_ij - mean_j)^2 / n)}
#' (without an intercept the columns are scaled but not centred, as in
#' glmnet). The path is fitted from the largest penalty to the smallest in
#' one fitting session ([session_create()]), each fit starting from the
#' solution of the one before. The intercept is recovered afterwards as
#' \eqn{\bar y - \sum_j \bar x_j \beta_j}{mean(y) - sum_j mean(x_j) beta_j}.
#'
#' A column whose values are all equal carries no information beyond the
#' intercept and always gets coefficient 0. This also holds with
#' `intercept = FALSE`, as in glmnet: fit an intercept rather than adding a
#' column of ones.
#'
#' Unless `lambda` is given, the sequence starts at
#' \eqn{\lambda_{max} = \max_j |\tilde x_j^T \tilde y| / n}{lambda_max = max_j |x_j' y| / n}
#' on the prepared data, the smallest penalty at which every coefficient is
#' zero, and runs through `nlambda` values evenly spaced on the log scale
#' down to `lambda_min_ratio * lambda_max`.
#'
#' With `screen = FALSE` the session holds all the columns. With `screen =
#' TRUE` it holds a working set of them, and after each fit the optimality
#' conditions of the full problem are checked on every column left out,
#' \eqn{|\tilde x_j^T r|/n \le \lambda}{|x_j' r| / n <= lambda} for the
#' residual \eqn{r}{r}. Columns that break them join the set and the
#' penalty is fitted again, until none does. The result is therefore the
#' solution of the full problem, to the accuracy of the fits; only the cost
#' differs. A set that still holds the solution is kept, and its fits start
#' from the solution of the previous penalty; when it has to grow the
#' session is loaded again, with the columns that were non-zero before,
#' those that broke the conditions, those the sequential strong rule keeps
#' (\eqn{|\tilde x_j^T r|/n \ge 2\lambda_k - \lambda_{k-1}}{|x_j' r| / n
#' >= 2 lambda_k - lambda_(k-1)}) and a few more of the largest
#' \eqn{|\tilde x_j^T r|}{|x_j' r|}, and its next fit starts from zero.
#' This pays off when most coefficients are zero along most of the path,
#' as on designs with many more columns than rows; with few columns there
#' is little to save, hence the default.
#'
#' Each fit stops as [session_fit()] does: when the relative change of the
#' coefficients falls below `tol`, or after `max_iter` iterations. One
#' warning of class `"kovra_not_converged"` names the penalties at which
#' `max_iter` was reached. FISTA converges slowly for small penalties on
#' strongly correlated predictors; there, raise `max_iter` or stop the path
#' earlier with a larger `lambda_min_ratio`.
#'
#' @param X Predictors: a numeric matrix with one row per observation, or a
#'   data frame whose columns are all numeric (or logical). No missing or
#'   infinite values; at least one row and one column. Column names, when
#'   present, name the coefficients (otherwise `V1`, `V2`, ...).
#' @param y Numeric response, one value per row of `X`, no missing or
#'   infinite values.
#' @param lambda Optional penalties: finite numbers \eqn{\ge 0}{>= 0}. They
#'   are sorted in decreasing order and duplicates dropped. By default a
#'   sequence is generated, see Details.
#' @param nlambda Number of penalties of the generated sequence.
#' @param lambda_min_ratio Smallest penalty of the generated sequence as a
#'   fraction of \eqn{\lambda_{max}}{lambda_max}, between 0 and 1. The
#'   default is 0.01 when `X` has fewer rows than columns, where the
#'   smallest penalties overfit, and 1e-4 otherwise.
#' @param intercept Whether to fit an (unpenalised) intercept.
#' @param standardize Whether to standardise the columns of `X` for the fit.
#'   The coefficients are always reported on the original scale.
#' @param screen Whether to fit each penalty on a working set of columns,
#'   checked against the optimality conditions over all of them (see
#'   Details). Either way the path is the same; `TRUE` is faster on wide
#'   designs. By default `TRUE` when `X` has at least 50 columns.
#' @inheritParams lasso_fista
#' @return An object of class `"kovra"`: a list with
#'   \describe{
#'   \item{call}{the call;}
#'   \item{lambda}{the penalties, decreasing;}
#'   \item{a0}{the intercept of each fit (0 when `intercept = FALSE`);}
#'   \item{beta}{the coefficients, a sparse `p` x `length(lambda)` matrix of
#'     class `"dgCMatrix"` (package \pkg{Matrix}), one column per penalty;}
#'   \item{df}{the number of non-zero coefficients of each fit;}
#'   \item{dev_ratio}{the fraction of deviance explained, 1 - RSS / TSS,
#'     with TSS taken around the mean of `y` when there is an intercept and
#'     around 0 otherwise (`NA` when TSS is 0);}
#'   \item{null_dev}{TSS;}
#'   \item{iterations, objective, converged}{per penalty, as returned by
#'     [session_fit()] (with `screen = TRUE`, the iterations of all the fits
#'     made at that penalty); the objective is that of the prepared data,
#'     the display above with the intercept profiled out;}
#'   \item{nobs, nvars}{the numbers of rows and columns of `X`;}
#'   \item{named}{whether `X` had column names, which [predict.kovra()]
#'     then uses to match the columns of `newx`;}
#'   \item{intercept, standardize, max_iter, tol, screen}{the settings
#'     used;}
#'   \item{screening}{with `screen = TRUE`, how the working sets went: a
#'     list of `columns` (the size of the set of the last fit at each
#'     penalty), `refits` (the fits repeated at each penalty because the
#'     check found columns breaking the optimality conditions), `violators`
#'     (how many it found at each penalty) and `loads` (the number of times
#'     the session was loaded); `NULL` with `screen = FALSE`;}
#'   \item{scaling}{the centres and scales of the preparation, used to check
#'     the data given to `coef(..., exact = TRUE)`.}
#'   }
#' @seealso [cv_kovra()] to choose the penalty by cross-validation;
#'   [coef.kovra()], [predict.kovra()], [plot.kovra()] and
#'   [summary.kovra()] for the fitted path; [lasso_fista()] for a single
#'   fit without intercept or scaling.
#' @importFrom Matrix sparseMatrix
#' @export
#' @examples
#' X <- as.matrix(mtcars[, -1])
#' fit <- kovra(X, mtcars$mpg)
#' fit
#' coef(fit, lambda = 0.5)
#' predict(fit, X[1:3, ], lambda = c(1, 0.1))
#'
#' # A data frame of numeric columns works as well, and penalties can be
#' # given directly.
#' fit2 <- kovra(mtcars[, c("wt", "hp", "qsec")], mtcars$mpg,
#'               lambda = c(1, 0.5, 0.1), standardize = FALSE)
#' coef(fit2)
kovra <- function(X, y, lambda = NULL, nlambda = 100L,
                  lambda_min_ratio = if (nrow(X) < ncol(X)) 0.01 else 1e-4,
                  intercept = TRUE, standardize = TRUE, max_iter = 10000L,
                  tol = 1e-7, screen = ncol(X) >= 50L) {
  X <- as_design_matrix(X)
  check_response(y, nrow(X))
  if (!is.null(lambda)) check_lambda_values(lambda)
  check_count(nlambda, "nlambda")
  check_ratio(lambda_min_ratio)
  check_flag(intercept, "intercept")
  check_flag(standardize, "standardize")
  check_max_iter(max_iter)
  check_tol(tol)
  check_flag(screen, "screen")
  kovra_fit(X, as.double(y), lambda = lambda, nlambda = nlambda,
            lambda_min_ratio = lambda_min_ratio, intercept = intercept,
            standardize = standardize, max_iter = max_iter, tol = tol,
            screen = screen, call = match.call())
}

# The path on checked arguments: `X` a double matrix, `y` a double vector.
kovra_fit <- function(X, y, lambda, nlambda, lambda_min_ratio, intercept,
                      standardize, max_iter, tol, screen = ncol(X) >= 50L,
                      call = NULL) {
  prep <- prepare_data(X, y, intercept, standardize)
  generated <- is.null(lambda)
  if (generated) {
    lmax <- path_lambda_max(prep)
    if (!(lmax > 0)) {
      stop("every coefficient is zero at every penalty: after ",
           if (intercept) "centring " else "", "'y' is ",
           if (intercept) "constant" else "all zero",
           " or no column of 'X' varies with it, so no sequence of penalties ",
           "can be built; give 'lambda' values to fit anyway", call. = FALSE)
    }
    lambda <- lambda_sequence(lmax, as.integer(nlambda), lambda_min_ratio)
  } else {
    lambda <- sort(unique(as.double(lambda)), decreasing = TRUE)
  }
  path <- if (screen) fit_path_screened(prep, lambda, max_iter, tol) else
    fit_path(prep, lambda, max_iter, tol)
  if (generated) {
    # The solution at lambda_max is exactly zero; the solver can leave a
    # coefficient of rounding size where |x_j' y| / n attains the maximum.
    path$b[, 1L] <- 0
    path$rss[1L] <- prep$null_dev
    path$objective[1L] <- prep$null_dev / (2 * nrow(X))
  }
  warn_not_converged(lambda, path$converged, max_iter)
  new_kovra(prep, lambda, path, design_names(X), named = !is.null(colnames(X)),
            settings = list(intercept = intercept, standardize = standardize,
                            max_iter = max_iter, tol = tol, screen = screen),
            call = call)
}

# Fits the prepared data for each penalty in turn, in one session, each fit
# starting from the previous solution. Returns the coefficients on the
# prepared scale (p x k), the residual sums of squares and the solver's
# reports.
fit_path <- function(prep, lambda, max_iter, tol) {
  session <- session_create()
  on.exit(session_destroy(session), add = TRUE)
  session_set_data(session, prep$x, prep$y)
  k <- length(lambda)
  b <- matrix(0, ncol(prep$x), k)
  rss <- objective <- numeric(k)
  iterations <- integer(k)
  converged <- logical(k)
  for (j in seq_len(k)) {
    fit <- session_fit(session, lambda[j], warm_start = TRUE,
                       max_iter = max_iter, tol = tol)
    b[, j] <- fit$beta
    rss[j] <- sum((prep$y - prep$x %*% fit$beta)^2)
    iterations[j] <- fit$iterations
    objective[j] <- fit$objective
    converged[j] <- fit$converged
  }
  list(b = b, rss = rss, iterations = iterations, objective = objective,
       converged = converged)
}

new_kovra <- function(prep, lambda, path, names, named, settings, call) {
  coefs <- unscale_coefficients(path$b, prep)
  labels <- lambda_labels(lambda)
  dev_ratio <- if (prep$null_dev > 0) 1 - path$rss / prep$null_dev else
    rep(NA_real_, length(lambda))
  structure(c(
    list(call = call,
         lambda = lambda,
         a0 = stats::setNames(coefs$a0, labels),
         beta = as_sparse(coefs$beta, names, labels),
         df = as.integer(colSums(coefs$beta != 0)),
         dev_ratio = dev_ratio,
         null_dev = prep$null_dev,
         iterations = path$iterations,
         objective = path$objective,
         converged = path$converged,
         nobs = nrow(prep$x),
         nvars = ncol(prep$x),
         named = named,
         screening = path$screening),
    settings,
    list(scaling = prep[c("x_center", "x_scale", "y_center", "constant")])),
    class = "kovra")
}

as_sparse <- function(m, rownames, colnames) {
  nz <- which(m != 0, arr.ind = TRUE)
  Matrix::sparseMatrix(i = nz[, 1L], j = nz[, 2L], x = m[nz], dims = dim(m),
                       dimnames = list(rownames, colnames))
}

# One warning for the whole path, naming the penalties whose fit ran into
# `max_iter`.
warn_not_converged <- function(lambda, converged, max_iter) {
  if (all(converged)) return(invisible())
  bad <- lambda_labels(lambda[!converged])
  shown <- if (length(bad) > 8L) {
    paste0(paste(bad[1:8], collapse = ", "), ", ... (", length(bad) - 8L,
           " more)")
  } else {
    paste(bad, collapse = ", ")
  }
  warning(warningCondition(sprintf(paste0(
    "the fit stopped at max_iter = %d without converging for %d of %d ",
    "penalties (lambda = %s); raise 'max_iter' or loosen 'tol'"),
    as.integer(max_iter), length(bad), length(lambda), shown),
    class = "kovra_not_converged"))
}
