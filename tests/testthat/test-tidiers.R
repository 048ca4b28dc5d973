# tidy() and glance() give broom's columns for glmnet objects.

test_that("tidy and glance of a path and of a cross-validation", {
  skip_if_not_installed("generics")
  data <- path_data(50, 5, seed = 41)
  fit <- kovra(data$X, data$y, nlambda = 8)
  td <- generics::tidy(fit)
  expect_named(td, c("term", "step", "estimate", "lambda", "dev.ratio"))
  cf <- as.matrix(coef(fit))
  expect_identical(nrow(td), sum(cf != 0))
  expect_equal(td$estimate, cf[cf != 0])
  expect_identical(td$term, rownames(cf)[row(cf)[cf != 0]])
  expect_identical(td$lambda, fit$lambda[td$step])
  all_rows <- generics::tidy(fit, return_zeros = TRUE)
  expect_identical(nrow(all_rows), length(cf))
  expect_identical(generics::glance(fit),
                   data.frame(nulldev = fit$nulldev, npasses = fit$npasses,
                              nobs = 50L))
  set.seed(5)
  cv <- cv_kovra(data$X, data$y, nfolds = 3, nlambda = 8)
  tcv <- generics::tidy(cv)
  expect_named(tcv, c("lambda", "estimate", "std.error", "conf.low",
                      "conf.high", "nzero"))
  expect_identical(tcv$conf.high, cv$cvup)
  expect_identical(generics::glance(cv),
                   data.frame(lambda.min = cv$lambda.min,
                              lambda.1se = cv$lambda.1se, nobs = 50L))
  expect_error_message(generics::tidy(fit, return_zros = TRUE),
                       "tidy() has no argument 'return_zros'; did you mean 'return_zeros'?")
  expect_error_message(generics::glance(cv, conf.level = 0.9),
                       "glance() has no argument 'conf.level'")
})
