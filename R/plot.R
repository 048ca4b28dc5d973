#' Plot coefficient paths
#'
#' As glmnet's `plot()`: one line per predictor that is non-zero somewhere
#' on the path, its coefficient (on the original scale) against the L1 norm
#' of the coefficients (`"norm"`), \eqn{\log\lambda}{log(lambda)}
#' (`"lambda"`) or the fraction of deviance explained (`"dev"`). The axis at
#' the top gives the number of non-zero coefficients. With `label = TRUE`
#' the lines are labelled with the predictors' names (glmnet writes their
#' indices).
#'
#' @param x A fitted path from [kovra()].
#' @param xvar What to plot against: `"norm"`, `"lambda"` or `"dev"`.
#' @param label `TRUE` to write the predictors' names at the end of their
#'   lines.
#' @param ... Graphical parameters for [graphics::matplot()], such as
#'   `col`, `lwd`, `xlab`, `ylab`, `main` or `ylim`. Anything else is an
#'   error.
#' @return `x`, invisibly.
#' @export
#' @examples
#' fit <- kovra(as.matrix(mtcars[, -1]), mtcars$mpg)
#' plot(fit)
#' plot(fit, xvar = "lambda", label = TRUE)
plot.kovra <- function(x, xvar = c("norm", "lambda", "dev"), label = FALSE,
                       ...) {
  check_dots("plot()", c("x", "xvar", "label"), ...,
             allowed = graphical_parameters)
  xvar <- check_choice(xvar, c("norm", "lambda", "dev"), "xvar")
  check_flag(label, "label")
  beta <- x$beta
  used <- which(Matrix::rowSums(beta != 0) > 0)
  if (length(used) == 0L) {
    warning("no plot drawn: every coefficient of the path is zero",
            call. = FALSE)
    return(invisible(x))
  }
  beta <- as.matrix(beta[used, , drop = FALSE])
  keep <- seq_along(x$lambda)
  if (xvar == "lambda") {
    keep <- which(x$lambda > 0)
    if (length(keep) == 0L) {
      stop(paste0(
        "every penalty of the path is 0, so there is no log(lambda) to ",
        "plot; use xvar = \"norm\""), call. = FALSE)
    }
  }
  position <- switch(xvar,
                     norm = colSums(abs(beta)),
                     lambda = log(x$lambda[keep]),
                     dev = x$dev.ratio)
  beta <- beta[, keep, drop = FALSE]
  df <- x$df[keep]
  args <- list(...)
  defaults <- list(
    xlab = switch(xvar, norm = "L1 Norm", lambda = "Log Lambda",
                  dev = "Fraction Deviance Explained"),
    ylab = "Coefficients", type = "l", lty = 1,
    col = path_colours(nrow(beta)))
  main <- args$main
  args$main <- NULL
  args <- c(list(position, t(beta)), utils::modifyList(defaults, args))
  do.call(graphics::matplot, args)
  graphics::abline(h = 0, lty = 3, col = "grey50")
  at <- pretty(position)
  at <- at[at >= min(position) & at <= max(position)]
  # As glmnet: the count at the nearest penalty on the side of the fit.
  counts <- stats::approx(position, df, xout = at, method = "constant",
                          rule = 2, f = if (xvar == "lambda") 0 else 1,
                          ties = mean)$y
  graphics::axis(3L, at = at, labels = counts, tcl = NA)
  # The title goes above the axis of counts, not over it.
  if (!is.null(main)) graphics::title(main = main, line = 2.5)
  if (label) {
    end <- ncol(beta)
    xpos <- if (xvar == "lambda") min(position) else max(position)
    graphics::text(xpos, beta[, end], rownames(beta), cex = 0.6,
                   pos = if (xvar == "lambda") 2L else 4L, xpd = NA,
                   col = rep_len(args$col %||% defaults$col, nrow(beta)))
  }
  invisible(x)
}

#' Plot cross-validated error
#'
#' As glmnet's `plot()` for cross-validation: the mean cross-validated
#' error against \eqn{\log\lambda}{log(lambda)} with bars of one standard
#' error, `lambda.min` and `lambda.1se` marked by vertical lines (named in a
#' legend), and the number of non-zero coefficients of the full path along
#' the top.
#'
#' @param x A result of [cv_kovra()].
#' @param sign.lambda `1` to plot against \eqn{\log\lambda}{log(lambda)},
#'   `-1` against \eqn{-\log\lambda}{-log(lambda)} (the penalty decreasing
#'   from left to right).
#' @param ... Graphical parameters for [graphics::plot()], such as `xlab`,
#'   `ylab`, `main`, `xlim` or `ylim`. Anything else is an error.
#' @return `x`, invisibly.
#' @export
#' @examples
#' set.seed(1)
#' cv <- cv_kovra(as.matrix(mtcars[, -1]), mtcars$mpg, nfolds = 5)
#' plot(cv)
#' plot(cv, sign.lambda = -1)
plot.cv_kovra <- function(x, sign.lambda = 1, ...) {
  check_dots("plot()", c("x", "sign.lambda"), ...,
             allowed = graphical_parameters)
  if (!is.numeric(sign.lambda) || length(sign.lambda) != 1L ||
      !sign.lambda %in% c(-1, 1)) {
    stop(sprintf("'sign.lambda' must be 1 or -1, not %s",
                 describe_value(sign.lambda)), call. = FALSE)
  }
  keep <- x$lambda > 0
  if (!any(keep)) {
    stop("every penalty is 0, so there is no log(lambda) to plot",
         call. = FALSE)
  }
  position <- sign.lambda * log(x$lambda[keep])
  up <- x$cvup[keep]
  lo <- x$cvlo[keep]
  defaults <- list(
    xlab = if (sign.lambda < 0) "-Log Lambda" else "Log Lambda",
    ylab = x$name, ylim = range(lo, up), type = "n")
  extra <- list(...)
  main <- extra$main
  extra$main <- NULL
  args <- c(list(position, x$cvm[keep]), utils::modifyList(defaults, extra))
  do.call(graphics::plot, args)
  if (!is.null(main)) graphics::title(main = main, line = 2.5)
  width <- diff(range(position)) * 0.01
  graphics::segments(position, lo, position, up, col = "darkgrey")
  graphics::segments(position - width, up, position + width, up,
                     col = "darkgrey")
  graphics::segments(position - width, lo, position + width, lo,
                     col = "darkgrey")
  graphics::points(position, x$cvm[keep], pch = 20, col = "red")
  graphics::axis(3L, at = position, labels = x$nzero[keep], tick = FALSE,
                 line = 0)
  graphics::abline(v = sign.lambda * log(c(x$lambda.min, x$lambda.1se)),
                   lty = c(2L, 3L))
  graphics::legend(if (sign.lambda > 0) "topleft" else "topright",
                   legend = c("lambda.min", "lambda.1se"), lty = c(2L, 3L),
                   bty = "n", cex = 0.8)
  invisible(x)
}

path_colours <- function(k) {
  grDevices::hcl.colors(max(k, 2L), palette = "Dark 3")[seq_len(k)]
}

# What plot()'s `...` may hold: the arguments of plot.default() and
# matplot() and the graphical parameters of par(). Anything else would be
# ignored or give a warning per element drawn, so it is refused up front.
graphical_parameters <- c(
  "xlim", "ylim", "log", "main", "sub", "xlab", "ylab", "ann", "axes",
  "frame.plot", "panel.first", "panel.last", "asp", "type", "lty", "lwd",
  "lend", "pch", "col", "cex", "bg", "add", "verbose",
  "adj", "bty", "cex.axis", "cex.lab", "cex.main", "cex.sub", "col.axis",
  "col.lab", "col.main", "col.sub", "crt", "err", "family", "fg", "fig",
  "fin", "font", "font.axis", "font.lab", "font.main", "font.sub", "lab",
  "las", "ljoin", "lmitre", "mai", "mar", "mex", "mgp", "mkh", "oma",
  "omd", "omi", "pin", "plt", "ps", "pty", "smo", "srt", "tck", "tcl",
  "xaxp", "xaxs", "xaxt", "xpd", "yaxp", "yaxs", "yaxt", "ylbias")
