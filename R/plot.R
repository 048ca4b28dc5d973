#' Plot coefficient paths
#'
#' Draws one line per predictor: its coefficient (on the original scale)
#' against \eqn{\log\lambda}{log(lambda)} or against the L1 norm of the
#' coefficient vector. The axis at the top gives the number of non-zero
#' coefficients.
#'
#' @param x A fitted path from [kovra()].
#' @param xvar `"lambda"` for \eqn{\log\lambda}{log(lambda)} (penalties of 0
#'   are left out) or `"norm"` for the L1 norm of the coefficients.
#' @param label `TRUE` to write the predictors' names at the end of their
#'   lines.
#' @param col Colours of the lines, recycled over the predictors.
#' @param xlab,ylab Axis labels.
#' @param main Title, drawn above the axis of non-zero counts.
#' @param ... Further graphical parameters for [graphics::matplot()], such
#'   as `lwd` or `ylim`.
#' @return `x`, invisibly.
#' @export
#' @examples
#' fit <- kovra(as.matrix(mtcars[, -1]), mtcars$mpg)
#' plot(fit)
#' plot(fit, xvar = "norm", label = TRUE)
plot.kovra <- function(x, xvar = c("lambda", "norm"), label = FALSE,
                       col = NULL, xlab = NULL, ylab = "Coefficients",
                       main = NULL, ...) {
  xvar <- match.arg(xvar)
  check_flag(label, "label")
  beta <- as.matrix(x$beta)
  if (xvar == "lambda") {
    keep <- x$lambda > 0
    if (!any(keep)) {
      stop("every penalty of the path is 0, so there is no log(lambda) to plot; ",
           "use xvar = \"norm\"", call. = FALSE)
    }
    position <- log(x$lambda[keep])
    beta <- beta[, keep, drop = FALSE]
    df <- x$df[keep]
    if (is.null(xlab)) xlab <- expression(log(lambda))
  } else {
    position <- colSums(abs(beta))
    df <- x$df
    if (is.null(xlab)) xlab <- "L1 norm"
  }
  if (is.null(col)) col <- path_colours(nrow(beta))
  graphics::matplot(position, t(beta), type = "l", lty = 1, col = col,
                    xlab = xlab, ylab = ylab, ...)
  graphics::abline(h = 0, lty = 3, col = "grey50")
  top_axis(position, df, main)
  if (label) {
    # The end of the path: the smallest penalty, the largest norm.
    end <- ncol(beta)
    graphics::text(position[end], beta[, end], rownames(beta), cex = 0.7,
                   pos = if (xvar == "lambda") 2L else 4L, xpd = NA,
                   col = rep_len(col, nrow(beta)))
  }
  invisible(x)
}

#' Plot cross-validated error
#'
#' Draws the cross-validated mean squared error against
#' \eqn{\log\lambda}{log(lambda)} with bars of one standard error, and marks
#' `lambda_min` and `lambda_1se` with vertical lines. The axis at the top
#' gives the number of non-zero coefficients of the full-data fit.
#'
#' @param x A result of [cv_kovra()].
#' @param xlab,ylab Axis labels.
#' @param main Title, drawn above the axis of non-zero counts.
#' @param ylim Range of the vertical axis; by default that of the error
#'   bars.
#' @param ... Further graphical parameters for [graphics::plot()], such as
#'   `xlim` or `cex`.
#' @return `x`, invisibly.
#' @export
#' @examples
#' set.seed(1)
#' cv <- cv_kovra(as.matrix(mtcars[, -1]), mtcars$mpg, nfolds = 5)
#' plot(cv)
plot.cv_kovra <- function(x, xlab = expression(log(lambda)),
                          ylab = "Mean squared error", main = NULL,
                          ylim = NULL, ...) {
  keep <- x$lambda > 0
  if (!any(keep)) {
    stop("every penalty is 0, so there is no log(lambda) to plot", call. = FALSE)
  }
  position <- log(x$lambda[keep])
  up <- x$cvup[keep]
  lo <- x$cvlo[keep]
  if (is.null(ylim)) ylim <- range(lo, up)
  graphics::plot(position, x$cvm[keep], type = "n", ylim = ylim,
                 xlab = xlab, ylab = ylab, ...)
  graphics::segments(position, lo, position, up, col = "grey60")
  graphics::points(position, x$cvm[keep], pch = 20, col = "firebrick")
  marks <- log(c(x$lambda_min, x$lambda_1se))
  graphics::abline(v = marks, lty = c(2L, 3L))
  top_axis(position, x$nzero[keep], main)
  graphics::legend("topleft", legend = c("lambda_min", "lambda_1se"),
                   lty = c(2L, 3L), bty = "n", cex = 0.8)
  invisible(x)
}

# Numbers of non-zero coefficients along the top axis, at about as many
# places as fit without overlapping, and the title above them.
top_axis <- function(position, df, main) {
  shown <- unique(round(seq(1L, length(position),
                            length.out = min(length(position), 10L))))
  graphics::axis(3L, at = position[shown], labels = df[shown],
                 tick = FALSE, line = -0.5, cex.axis = 0.8)
  if (!is.null(main)) graphics::title(main = main, line = 2.2)
}

path_colours <- function(k) {
  grDevices::hcl.colors(max(k, 2L), palette = "Dark 3")[seq_len(k)]
}
