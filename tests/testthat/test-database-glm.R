# Logistic and Poisson fits on database tables, checked against the same
# rows fitted in memory: each Newton step is one scan, and every penalty is
# certified by the GLM duality gap computed from the scan's sums.

skip_if(nzchar(Sys.getenv("KOVRA_HARDENING")),
        "database drivers are not checked under a memory checker")

skip_if_no_sqlite_glm <- function() {
  for (pkg in c("DBI", "RSQLite", "dplyr", "dbplyr", "withr")) {
    skip_if_not_installed(pkg)
  }
}

# Binary and count responses from one design, with weights, an offset and
# four folds.
glm_fixture <- function(n = 160L, p = 4L, seed = 5L) {
  withr::with_seed(seed, {
    x <- matrix(rnorm(n * p), n, p,
                dimnames = list(NULL, paste0("x", seq_len(p))))
    eta <- drop(x %*% rep_len(c(1, -0.8, 0.5, 0), p))
    off <- rnorm(n, sd = 0.2)
    yb <- rbinom(n, 1, plogis(eta + off))
    yp <- rpois(n, exp(0.5 * eta + off))
    w <- runif(n, 0.5, 2)
  })
  fold <- rep(1:4, length.out = n)
  list(x = x, w = w, off = off, fold = fold, y = list(binomial = yb,
                                                     poisson = yp),
       frame = function(family) {
         data.frame(x, y = list(binomial = yb, poisson = yp)[[family]],
                    w = w, off = off, fold = fold)
       })
}

# The same penalties, each certified, and objectives equal to the
# certificate's tolerance: what two solutions within the gap share.
expect_same_glm_path <- function(db, mem, thresh) {
  expect_equal(db$lambda, mem$lambda, tolerance = 1e-10)
  expect_true(all(db$converged))
  expect_true(all(db$gap <= thresh))
  expect_equal(db$objective, mem$objective, tolerance = 2 * thresh)
  expect_equal(db$nulldev, mem$nulldev, tolerance = 1e-10)
  expect_equal(as.matrix(db$beta), as.matrix(mem$beta), tolerance = 1e-3)
  expect_equal(db$a0, mem$a0, tolerance = 1e-3)
  expect_identical(db$nobs, mem$nobs)
}

test_that("a GLM on a table is the GLM of its rows, one scan a Newton step", {
  skip_if_no_sqlite_glm()
  fx <- glm_fixture()
  con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  withr::defer(DBI::dbDisconnect(con))
  for (family in c("binomial", "poisson")) {
    DBI::dbWriteTable(con, family, fx$frame(family))
    d <- dplyr::select(dplyr::tbl(con, family), -fold)
    y <- fx$y[[family]]
    thresh <- 1e-9
    fit <- kovra(d, "y", family = family, weights = "w", offset = "off",
                 nlambda = 20, thresh = thresh)
    mem <- kovra(fx$x, y, family = family, weights = fx$w, offset = fx$off,
                 nlambda = 20, thresh = thresh)
    expect_same_glm_path(fit, mem, thresh)
    # Every scan but the one that certifies the last penalty is followed
    # by a Newton step.
    expect_identical(fit$database$scans, fit$database$newton + 1L)
    expect_identical(class(fit), class(mem))
    expect_equal(predict(fit, fx$x, s = 0.01, newoffset = fx$off,
                         type = "response"),
                 predict(mem, fx$x, s = 0.01, newoffset = fx$off,
                         type = "response"), tolerance = 1e-3)
    # Limits, an elastic net, no intercept and no standardisation.
    fit <- kovra(dplyr::select(d, -w, -off), "y", family = family,
                 alpha = 0.4, lower.limits = c(-0.3, -Inf, 0, -Inf),
                 intercept = FALSE, standardize = FALSE,
                 lambda = c(0.2, 0.05, 0.01), thresh = thresh)
    mem <- kovra(fx$x, y, family = family, alpha = 0.4,
                 lower.limits = c(-0.3, -Inf, 0, -Inf), intercept = FALSE,
                 standardize = FALSE, lambda = c(0.2, 0.05, 0.01),
                 thresh = thresh)
    expect_same_glm_path(fit, mem, thresh)
    expect_true(all(fit$beta[1L, ] >= -0.3 & fit$beta[3L, ] >= 0))
  }
})

test_that("cross-validation of a GLM advances the folds in the same scans", {
  skip_if_no_sqlite_glm()
  fx <- glm_fixture()
  con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  withr::defer(DBI::dbDisconnect(con))
  DBI::dbWriteTable(con, "d", fx$frame("binomial"))
  d <- dplyr::select(dplyr::tbl(con, "d"), -off)
  for (measure in c("deviance", "class", "mse")) {
    cv <- cv_kovra(d, "y", family = "binomial", weights = "w",
                   foldid = "fold", nlambda = 20, thresh = 1e-10,
                   type.measure = measure)
    mem <- cv_kovra(fx$x, fx$y$binomial, family = "binomial",
                    weights = fx$w, foldid = fx$fold, nlambda = 20,
                    thresh = 1e-10, type.measure = measure)
    expect_equal(cv$lambda, mem$lambda, tolerance = 1e-10)
    expect_equal(cv$cvm, mem$cvm, tolerance = 1e-4)
    expect_equal(cv$cvsd, mem$cvsd, tolerance = 1e-3)
    expect_identical(cv$name, mem$name)
  }
  # Four folds cost fewer scans than their Newton steps: each scan serves
  # every fold.
  expect_lt(cv$database$scans, cv$database$newton)
  expect_equal(cv$lambda.min, mem$lambda.min)
})

test_that("bad GLM tables and settings are refused by name", {
  skip_if_no_sqlite_glm()
  fx <- glm_fixture(n = 40L, p = 3L)
  frame <- fx$frame("binomial")
  frame$label <- "a"
  three <- frame
  three$y[5L] <- 2
  nulls <- frame
  nulls$x2[9L] <- NA
  one <- frame
  one$y <- 1
  con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  withr::defer(DBI::dbDisconnect(con))
  DBI::dbWriteTable(con, "d", frame)
  DBI::dbWriteTable(con, "three", three)
  DBI::dbWriteTable(con, "nulls", nulls)
  DBI::dbWriteTable(con, "one", one)
  d <- dplyr::select(dplyr::tbl(con, "d"), -label, -fold)
  cases <- list(
    list(quote(kovra(dplyr::select(dplyr::tbl(con, "three"), -label, -fold),
                     "y", family = "binomial")), paste0(
      "the response (column 'y' of the database table 'x') has the value 2; ",
      "this family needs 0 or 1")),
    list(quote(kovra(dplyr::select(dplyr::tbl(con, "three"), -label, -fold,
                                   -off), "x1", family = "poisson")),
         "this family needs counts or rates >= 0"),
    list(quote(kovra(dplyr::select(dplyr::tbl(con, "one"), -label, -fold),
                     "y", family = "binomial")), paste0(
      "the response (column 'y' of the database table 'x') has only one ",
      "class (1) on the rows that carry weight; family = \"binomial\" ",
      "needs observations of two classes")),
    list(quote(kovra(dplyr::select(dplyr::tbl(con, "one"), -label, -fold),
                     "y", weights = "w", offset = "y", family = "poisson")),
         "column 'y' is named by both 'y' and 'offset'"),
    list(quote(kovra(dplyr::mutate(dplyr::select(dplyr::tbl(con, "one"),
                                                 -label, -fold), y = 0),
                     "y", family = "poisson")), paste0(
      "the response (column 'y' of the database table 'x') is all zero on ",
      "the rows that carry weight, so the intercept's estimate would be ",
      "-Inf; fit with intercept = FALSE")),
    list(quote(kovra(dplyr::select(dplyr::tbl(con, "nulls"), -label, -fold),
                     "y", family = "binomial")), paste0(
      "column 'x2' of the database table 'x' has missing values (NULL)")),
    list(quote(kovra(dplyr::select(dplyr::tbl(con, "d"), -fold), "y",
                     family = "binomial")), paste0(
      "the database table 'x' has 1 non-numeric column: 'label'")),
    list(quote(kovra(d, "y", family = "binomial",
                     penalty.factor = c(0, 1, 1, 1, 1))), paste0(
      "penalty.factor is 0 for column 'x1': a column without penalty is ",
      "not available for family = \"binomial\" on a database table")),
    list(quote(cv_kovra(dplyr::select(dplyr::tbl(con, "d"), -label), "y",
                        family = "binomial", foldid = "fold",
                        type.measure = "auc")), paste0(
      "type.measure = \"auc\" ranks every row's prediction, which a ",
      "database table does not send")),
    list(quote(cv_kovra(dplyr::select(dplyr::tbl(con, "d"), -label), "y",
                        family = "binomial", foldid = "fold", keep = TRUE)),
         "keep = TRUE keeps every row's out-of-fold prediction"),
    list(quote(withr::with_options(
      list(kovra.database_method = "aggregate"),
      kovra(d, "y", family = "binomial"))), paste0(
        "family = \"binomial\" on a database table streams the rows")))
  for (case in cases) {
    expect_error(eval(case[[1L]]), case[[2L]], fixed = TRUE)
  }
  lazy <- dplyr::tbl(con, "d")
  con2 <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  DBI::dbWriteTable(con2, "d", frame[c("x1", "y")])
  lazy <- dplyr::tbl(con2, "d")
  DBI::dbDisconnect(con2)
  expect_error(kovra(lazy, "y", family = "binomial"),
               "the database connection of 'x' is closed", fixed = TRUE)
  expect_identical(sort(DBI::dbListTables(con)),
                   c("d", "nulls", "one", "three"))
})

test_that("a PostgreSQL server sends the rows of a logistic regression", {
  skip_if_no_sqlite_glm()
  con <- local_postgres()
  fx <- glm_fixture()
  DBI::dbWriteTable(con, "logit", fx$frame("binomial"), row.names = FALSE)
  # The server is shared by the test files, which check that fits leave
  # its tables as they were.
  withr::defer(DBI::dbRemoveTable(con, "logit"))
  d <- dplyr::select(postgres_table(con, "logit"), -fold)
  fit <- kovra(d, "y", family = "binomial", weights = "w", offset = "off",
               nlambda = 20, thresh = 1e-9)
  mem <- kovra(fx$x, fx$y$binomial, family = "binomial", weights = fx$w,
               offset = fx$off, nlambda = 20, thresh = 1e-9)
  expect_same_glm_path(fit, mem, 1e-9)
  expect_identical(fit$database$scans, fit$database$newton + 1L)
})
