# kovra on datasets that ship with R: one lasso fit by FISTA on mtcars, then
# a whole lasso path and its cross-validation on the Boston housing data
# (package MASS). The two plots are written as PNG files to the directory
# given as the first argument; by default to _work/demo when run from the
# source tree (as `make demo` does, keeping the tree clean), else to the
# current directory.
library(kovra)

out_dir <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(out_dir)) {
  out_dir <- if (file.exists("DESCRIPTION") && file.exists("tools/demo.R")) {
    file.path("_work", "demo")
  } else {
    "."
  }
}
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

rule <- function(title) cat("\n==", title, strrep("=", max(0, 70 - nchar(title))), "\n\n")

# ---- One fit at one penalty ---------------------------------------------
rule("lasso_fista(): one fit, mtcars")
X <- scale(as.matrix(mtcars[, -1]))
y <- mtcars$mpg - mean(mtcars$mpg)
fit <- lasso_fista(X, y, lambda = 0.3)
cat("mpg on the other 10 variables, standardised, lambda = 0.3\n")
print(round(setNames(fit$beta, colnames(X)), 4))
cat(sprintf("%d non-zero; %d iterations, objective %.6f, converged %s\n",
            sum(fit$beta != 0), fit$iterations, fit$objective, fit$converged))

# ---- A path and its cross-validation --------------------------------------
rule("kovra(): the lasso path, Boston housing")
boston <- MASS::Boston
X <- as.matrix(boston[, names(boston) != "medv"])
y <- boston$medv
cat(sprintf("median home value (medv) on %d predictors, %d tracts\n",
            ncol(X), nrow(X)))
path <- kovra(X, y)
cat(sprintf(paste0("%d penalties from %.4g down to %.4g, %d passes over the ",
                   "data in all, largest duality gap %.2g\n"),
            length(path$lambda), path$lambda[1], min(path$lambda),
            path$npasses, max(path$gap)))
print(summary(path))

rule("cv_kovra(): 10-fold cross-validation")
set.seed(2024)
cv <- cv_kovra(X, y, nfolds = 10)
print(cv)
cat("\nThe chosen model (lambda.1se):\n")
chosen <- as.matrix(coef(cv))[, 1]
print(round(chosen[chosen != 0], 4))
cat(sprintf("\nPredicted medv for the first three tracts: %s (observed %s)\n",
            paste(sprintf("%.1f", predict(cv, newx = X[1:3, ])), collapse = ", "),
            paste(sprintf("%.1f", y[1:3]), collapse = ", ")))

# ---- Plots ------------------------------------------------------------------
rule("plots")
path_png <- file.path(out_dir, "kovra-demo-path.png")
grDevices::png(path_png, width = 800, height = 600, res = 110)
plot(path, xvar = "lambda", label = TRUE, main = "Lasso path, Boston housing")
invisible(grDevices::dev.off())
cv_png <- file.path(out_dir, "kovra-demo-cv.png")
grDevices::png(cv_png, width = 800, height = 600, res = 110)
plot(cv, main = "10-fold cross-validation, Boston housing")
invisible(grDevices::dev.off())
cat("coefficient paths:        ", normalizePath(path_png), "\n")
cat("cross-validated error:    ", normalizePath(cv_png), "\n")
