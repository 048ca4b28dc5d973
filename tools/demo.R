# The main job of kovra on a dataset that ships with R: a lasso fit of fuel
# consumption (mpg) on the other mtcars variables, standardised.
library(kovra)

X <- scale(as.matrix(mtcars[, -1]))
y <- mtcars$mpg - mean(mtcars$mpg)
lambda <- 0.3

fit <- lasso_fista(X, y, lambda = lambda)

cat("kovra: lasso by FISTA on mtcars (mpg ~ all other variables, standardised)\n")
cat(sprintf("n = %d observations, p = %d predictors, lambda = %g\n\n",
            nrow(X), ncol(X), lambda))
coefs <- setNames(fit$beta, colnames(X))
print(round(coefs, 4))
cat(sprintf("\nnon-zero coefficients: %d of %d\n", sum(coefs != 0), length(coefs)))
cat(sprintf("iterations: %d\nobjective:  %.6f\nconverged:  %s\n",
            fit$iterations, fit$objective, fit$converged))
