#' Tidy summaries of paths and cross-validation
#'
#' Methods for the `tidy()` and `glance()` generics of the \pkg{generics}
#' package (re-exported by \pkg{broom}), with the columns broom gives
#' glmnet's objects. They are registered when \pkg{generics} is installed;
#' kovra does not depend on it. The results are tibbles, as broom's are,
#' when \pkg{tibble} is installed, and data frames otherwise.
#'
#' @param x A path from [kovra()] or a result of [cv_kovra()].
#' @param return_zeros Whether to include coefficients that are zero.
#' @param ... Not used; any argument here is an error.
#' @return
#' `tidy()` of a path: one row per non-zero coefficient and penalty, with
#' columns `term` (`"(Intercept)"` or the variable), `step` (the position of
#' the penalty on the path), `estimate`, `lambda` and `dev.ratio`, ordered
#' as broom orders them: by term (in the order of the coefficients), then
#' by step.
#'
#' `glance()` of a path: one row with `nulldev`, `npasses` and `nobs`.
#'
#' `tidy()` of a cross-validation: one row per penalty with `lambda`,
#' `estimate` (the mean cross-validated error), `std.error`, `conf.low`,
#' `conf.high` (one standard error below and above) and `nzero` (named by
#' step, as glmnet's `nzero` and broom's column are).
#'
#' `glance()` of a cross-validation: one row with `lambda.min`,
#' `lambda.1se` and `nobs`.
#' @name kovra_tidiers
#' @examplesIf requireNamespace("generics", quietly = TRUE)
#' x <- as.matrix(mtcars[, -1])
#' fit <- kovra(x, mtcars$mpg, nlambda = 10)
#' head(generics::tidy(fit))
#' generics::glance(fit)
#' set.seed(1)
#' cv <- cv_kovra(x, mtcars$mpg, nfolds = 5)
#' head(generics::tidy(cv))
#' generics::glance(cv)
NULL

#' @rdname kovra_tidiers
#' @exportS3Method generics::tidy
tidy.kovra <- function(x, return_zeros = FALSE, ...) {
  check_dots("tidy()", c("x", "return_zeros"), ...)
  check_flag(return_zeros, "return_zeros")
  if (isTRUE(x$family %in% c("multinomial", "mgaussian"))) {
    # One table per class (or response), as broom's for glmnet's
    # multinomial and mgaussian fits.
    names <- if (x$family == "mgaussian") x$responsenames else x$classnames
    parts <- lapply(seq_along(names), function(c) {
      one <- list(a0 = x$a0[c, ], beta = x$beta[[c]], lambda = x$lambda,
                  dev.ratio = x$dev.ratio)
      cbind(class = names[c],
            as.data.frame(tidy.kovra(one, return_zeros)),
            stringsAsFactors = FALSE)
    })
    return(do.call(tidy_table, as.list(do.call(rbind, parts))))
  }
  cf <- stack_coefficients(x$a0, x$beta)
  k <- ncol(cf)
  if (return_zeros) {
    i <- rep(seq_len(nrow(cf)), each = k)
    j <- rep(seq_len(k), nrow(cf))
    estimate <- as.vector(t(as.matrix(cf)))
  } else {
    nz <- Matrix::summary(cf)
    nz <- nz[nz$x != 0, , drop = FALSE]
    nz <- nz[order(nz$i, nz$j), , drop = FALSE]
    i <- nz$i
    j <- nz$j
    estimate <- nz$x
  }
  tidy_table(term = rownames(cf)[i], step = as.double(j),
             estimate = estimate, lambda = x$lambda[j],
             dev.ratio = x$dev.ratio[j])
}

#' @rdname kovra_tidiers
#' @exportS3Method generics::glance
glance.kovra <- function(x, ...) {
  check_dots("glance()", "x", ...)
  tidy_table(nulldev = x$nulldev, npasses = x$npasses, nobs = x$nobs)
}

#' @rdname kovra_tidiers
#' @exportS3Method generics::tidy
tidy.cv_kovra <- function(x, ...) {
  check_dots("tidy()", "x", ...)
  tidy_table(lambda = x$lambda, estimate = x$cvm, std.error = x$cvsd,
             conf.low = x$cvlo, conf.high = x$cvup, nzero = x$nzero)
}

#' @rdname kovra_tidiers
#' @exportS3Method generics::glance
glance.cv_kovra <- function(x, ...) {
  check_dots("glance()", "x", ...)
  tidy_table(lambda.min = x$lambda.min, lambda.1se = x$lambda.1se,
             nobs = x$kovra.fit$nobs)
}

# A tibble, as broom returns, when tibble is installed; a data frame
# otherwise (kovra does not depend on tibble).
tidy_table <- function(...) {
  if (has_tibble()) {
    tibble::tibble(...)
  } else {
    data.frame(..., row.names = NULL, stringsAsFactors = FALSE)
  }
}

has_tibble <- function() requireNamespace("tibble", quietly = TRUE)
