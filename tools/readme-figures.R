# Redraws the figures of README.md into man/figures/. Run from the top of the
# source tree with kovra installed: Rscript tools/readme-figures.R
library(kovra)

if (!file.exists("DESCRIPTION") || !dir.exists("man")) {
  stop("run this script from the top of the kovra source tree", call. = FALSE)
}
dir.create(file.path("man", "figures"), showWarnings = FALSE)

X <- as.matrix(mtcars[, -1])
fit <- kovra(X, mtcars$mpg)

file <- file.path("man", "figures", "README-path.png")
grDevices::png(file, width = 720, height = 480, res = 100)
plot(fit, label = TRUE, main = "Lasso path: mpg on the other mtcars variables")
invisible(grDevices::dev.off())
cat("wrote", file, "\n")
