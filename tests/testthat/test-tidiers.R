# tidy() and glance() give broom's columns, types and row order for glmnet
# objects: tibbles when tibble is installed, data frames otherwise.

# Runs `code` as if tibble were not installed.
without_tibble <- function(code) {
  ns <- asNamespace("kovra")
  original <- get("has_tibble", ns)
  unlockBinding("has_tibble", ns)
  assign("has_tibble", function() FALSE, ns)
  on.exit({
    assign("has_tibble", original, ns)
    lockBinding("has_tibble", ns)
  })
  code
}

column_types <- function(df) vapply(df, function(v) class(v)[1], "")

test_that("tidy and glance of a path are broom's for the same glmnet path", {
  skip_if_not_installed("generics")
  skip_if_not_installed("tibble")
  data <- path_data(50, 5, seed = 41)
  fit <- kovra(data$X, data$y, nlambda = 8, thresh = 1e-10)
  td <- generics::tidy(fit)
  expect_s3_class(td, "tbl_df")
  cf <- as.matrix(coef(fit))
  expect_identical(nrow(td), sum(cf != 0))
  expect_identical(nrow(generics::tidy(fit, return_zeros = TRUE)), length(cf))
  gl <- generics::glance(fit)
  expect_identical(as.data.frame(gl),
                   data.frame(nulldev = fit$nulldev, npasses = fit$npasses,
                              nobs = 50L))
  skip_if_not_installed("broom")
  skip_if_not_installed("glmnet")
  ref <- glmnet::glmnet(data$X, data$y, lambda = fit$lambda, thresh = 1e-14)
  for (zeros in c(FALSE, TRUE)) {
    ours <- generics::tidy(fit, return_zeros = zeros)
    theirs <- broom::tidy(ref, return_zeros = zeros)
    label <- paste("return_zeros =", zeros)
    expect_identical(class(ours), class(theirs), label = label)
    expect_identical(column_types(ours), column_types(theirs), label = label)
    expect_identical(ours[c("term", "step")], theirs[c("term", "step")],
                     label = label)
    expect_equal(ours[c("estimate", "lambda", "dev.ratio")],
                 theirs[c("estimate", "lambda", "dev.ratio")],
                 tolerance = 1e-6, label = label)
  }
  theirs <- broom::glance(ref)
  expect_identical(column_types(gl), column_types(theirs))
  expect_equal(gl$nulldev, theirs$nulldev)
})

test_that("tidy and glance of a cross-validation are broom's on the same folds", {
  skip_if_not_installed("generics")
  skip_if_not_installed("tibble")
  data <- path_data(50, 5, seed = 41)
  foldid <- rep_len(1:3, 50)
  cv <- cv_kovra(data$X, data$y, foldid = foldid, nlambda = 8)
  tcv <- generics::tidy(cv)
  expect_s3_class(tcv, "tbl_df")
  expect_named(tcv, c("lambda", "estimate", "std.error", "conf.low",
                      "conf.high", "nzero"))
  expect_identical(tcv$conf.high, cv$cvup)
  expect_identical(as.data.frame(generics::glance(cv)),
                   data.frame(lambda.min = cv$lambda.min,
                              lambda.1se = cv$lambda.1se, nobs = 50L))
  skip_if_not_installed("broom")
  skip_if_not_installed("glmnet")
  ref <- glmnet::cv.glmnet(data$X, data$y, foldid = foldid, nlambda = 8,
                           thresh = 1e-14)
  theirs <- broom::tidy(ref)
  expect_identical(column_types(tcv), column_types(theirs))
  expect_identical(tcv$nzero, theirs$nzero)
  expect_equal(tcv$estimate, theirs$estimate, tolerance = 1e-5)
  theirs <- broom::glance(ref)
  expect_identical(column_types(generics::glance(cv)), column_types(theirs))
  expect_equal(generics::glance(cv), theirs, tolerance = 1e-8)
})

test_that("without tibble the tidiers give data frames with the same columns", {
  skip_if_not_installed("generics")
  data <- path_data(30, 4, seed = 42)
  fit <- kovra(data$X, data$y, nlambda = 5)
  set.seed(5)
  cv <- cv_kovra(data$X, data$y, nfolds = 3, nlambda = 5)
  tables <- list(tidy = function(x) generics::tidy(x),
                 glance = function(x) generics::glance(x))
  for (id in names(tables)) {
    for (object in list(fit, cv)) {
      plain <- without_tibble(tables[[id]](object))
      label <- paste(id, class(object))
      expect_identical(class(plain), "data.frame", label = label)
      expect_identical(rownames(plain), as.character(seq_len(nrow(plain))),
                       label = label)
      if (requireNamespace("tibble", quietly = TRUE)) {
        expect_identical(plain, as.data.frame(tables[[id]](object)),
                         label = label)
      }
    }
  }
})

test_that("arguments the tidiers do not take are errors", {
  skip_if_not_installed("generics")
  data <- path_data(30, 4, seed = 42)
  fit <- kovra(data$X, data$y, nlambda = 5)
  set.seed(5)
  cv <- cv_kovra(data$X, data$y, nfolds = 3, nlambda = 5)
  expect_error_message(generics::tidy(fit, return_zros = TRUE),
                       "tidy() has no argument 'return_zros'; did you mean 'return_zeros'?")
  expect_error_message(generics::glance(cv, conf.level = 0.9),
                       "glance() has no argument 'conf.level'")
})
