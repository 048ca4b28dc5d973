# Fits on database tables, checked against the same data fitted in memory:
# the statistics computed by the database must give the path of the rows.

# Under the memory checkers these tests would check the drivers' own
# libraries (RSQLite keeps objects that an R error unwinds past) and the
# database server, none of them kovra's; the engine they reach runs there
# in the other files.
skip_if(nzchar(Sys.getenv("KOVRA_HARDENING")),
        "database drivers are not checked under a memory checker")

skip_if_no_sqlite <- function() {
  for (pkg in c("DBI", "RSQLite", "dplyr", "dbplyr", "withr")) {
    skip_if_not_installed(pkg)
  }
}

# A well-conditioned regression with weights, an offset and five folds.
database_fixture <- function(n = 240L, p = 6L, seed = 11L) {
  withr::with_seed(seed, {
    x <- matrix(rnorm(n * p), n, p,
                dimnames = list(NULL, paste0("x", seq_len(p))))
    y <- drop(x %*% rep_len(c(2, -1.5, 1, 0, 0.5, 0), p)) + rnorm(n)
    w <- runif(n, 0.2, 2)
    off <- rnorm(n, sd = 0.3)
  })
  fold <- rep(1:5, length.out = n)
  list(x = x, y = y, w = w, off = off, fold = fold,
       frame = data.frame(x, y = y, w = w, off = off, fold = fold))
}

# An in-memory SQLite table of `frame`, closed when the test ends.
sqlite_table <- function(frame, name = "d", env = parent.frame()) {
  con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  withr::defer(DBI::dbDisconnect(con), envir = env)
  DBI::dbWriteTable(con, name, frame)
  list(con = con, tbl = dplyr::tbl(con, name))
}

expect_same_path <- function(db, mem, tol = 1e-7) {
  expect_equal(db$lambda, mem$lambda, tolerance = 1e-10)
  expect_equal(as.matrix(db$beta), as.matrix(mem$beta), tolerance = tol)
  expect_equal(db$a0, mem$a0, tolerance = tol)
  expect_equal(db$dev.ratio, mem$dev.ratio, tolerance = 1e-9)
  expect_equal(db$nulldev, mem$nulldev, tolerance = 1e-12)
  expect_identical(db$nobs, mem$nobs)
  expect_true(all(db$converged))
}

# Tables the user could see, and SQLite's temporary ones.
sqlite_tables <- function(con) {
  c(DBI::dbListTables(con),
    DBI::dbGetQuery(con, "SELECT name FROM sqlite_temp_master")$name)
}

methods <- c("stream", "aggregate")

test_that("a path on a SQLite table is the path of its rows in memory", {
  skip_if_no_sqlite()
  fx <- database_fixture()
  db <- sqlite_table(fx$frame)
  cases <- list(
    plain = list(db = list(), mem = list()),
    weights_offset = list(db = list(weights = "w", offset = "off",
                                    alpha = 0.3),
                          mem = list(weights = fx$w, offset = fx$off,
                                     alpha = 0.3)),
    no_intercept = list(db = list(weights = "w", intercept = FALSE,
                                  alpha = 0.5, standardize = FALSE),
                        mem = list(weights = fx$w, intercept = FALSE,
                                   alpha = 0.5, standardize = FALSE)),
    constraints = list(
      db = list(penalty.factor = c(0, 1, 1, 2, 1, 1), lower.limits = -1,
                exclude = "x6", lambda.min.ratio = 0.05),
      mem = list(penalty.factor = c(0, 1, 1, 2, 1, 1), lower.limits = -1,
                 exclude = "x6", lambda.min.ratio = 0.05)))
  for (method in methods) {
    withr::local_options(kovra.database_method = method,
                         kovra.database_chunk = 64L)
    for (case in names(cases)) {
      cols <- c("w", "off")[c("w", "off") %in% unlist(cases[[case]]$db)]
      table <- dplyr::select(db$tbl, -dplyr::any_of(
        setdiff(c("w", "off", "fold"), cols)))
      fit <- do.call(kovra, c(list(table, "y", thresh = 1e-12),
                              cases[[case]]$db))
      mem <- do.call(kovra, c(list(fx$x, fx$y, thresh = 1e-12),
                              cases[[case]]$mem))
      expect_same_path(fit, mem)
      expect_identical(fit$database$scans, 1L)
      expect_identical(fit$offset, mem$offset)
      at <- list(fx$x[1:3, ], s = c(0.3, 0.01))
      if (fit$offset) at$newoffset <- fx$off[1:3]
      expect_equal(do.call(predict, c(list(fit), at)),
                   do.call(predict, c(list(mem), at)), tolerance = 1e-7)
    }
  }
  expect_error(coef(fit, s = 0.123, exact = TRUE),
               paste0("exact = TRUE is not available for a fit on a database ",
                      "table (its rows are not kept); fit again with the ",
                      "penalties wanted in 'lambda'"), fixed = TRUE)
})

test_that("columns whose means dwarf their spread lose no digits", {
  skip_if_no_sqlite()
  fx <- database_fixture()
  frame <- fx$frame[c(paste0("x", 1:6), "y")]
  frame$x1 <- frame$x1 + 1e8
  frame$y <- frame$y + 1e7
  # A constant column whose sums are inexact stays out of the model.
  frame$flat <- 0.1
  db <- sqlite_table(frame)
  # The path is that of the unshifted data (as stored: subtracting the
  # shifts from the stored values is exact); only the intercept moves.
  stored <- as.matrix(frame[c(1:6, 8L)])
  stored[, 1L] <- stored[, 1L] - 1e8
  mem <- kovra(stored, frame$y - 1e7, thresh = 1e-12)
  for (method in methods) {
    withr::local_options(kovra.database_method = method,
                         kovra.database_chunk = 50L)
    fit <- kovra(db$tbl, "y", thresh = 1e-12)
    expect_equal(fit$lambda, mem$lambda, tolerance = 1e-10)
    expect_equal(as.matrix(fit$beta), as.matrix(mem$beta), tolerance = 1e-7)
    expect_equal(fit$dev.ratio, mem$dev.ratio, tolerance = 1e-9)
    expect_equal(unname(fit$a0 + 1e8 * fit$beta[1L, ] - 1e7),
                 unname(mem$a0), tolerance = 1e-6)
    expect_true(all(fit$beta["flat", ] == 0))
  }
})

test_that("an aggregate scan far from the means is repeated about them", {
  skip_if_no_sqlite()
  fx <- database_fixture()
  # The first row, whose values the sums are shifted by, lies so far out
  # that the sums of squares about it would lose digits.
  frame <- fx$frame[c(paste0("x", 1:6), "y")]
  frame$x2[1L] <- 1e5
  db <- sqlite_table(frame)
  withr::local_options(kovra.database_method = "aggregate")
  fit <- kovra(db$tbl, "y", thresh = 1e-12)
  mem <- kovra(as.matrix(frame[1:6]), frame$y, thresh = 1e-12)
  expect_same_path(fit, mem)
  expect_identical(fit$database$scans, 2L)
})

test_that("many columns are summed in blocks, each a scan", {
  skip_if_no_sqlite()
  withr::local_seed(3)
  n <- 80L
  p <- 60L
  x <- matrix(rnorm(n * p), n, p,
              dimnames = list(NULL, sprintf("c%02d", seq_len(p))))
  y <- x[, 1] - x[, 2] + rnorm(n)
  db <- sqlite_table(data.frame(x, y = y))
  withr::local_options(kovra.database_method = "aggregate")
  fit <- kovra(db$tbl, "y", thresh = 1e-12)
  # 61 sums, minima, maxima and counts and 61 * 62 / 2 cross sums: two
  # blocks of at most 1500.
  expect_identical(fit$database$scans, 2L)
  expect_same_path(fit, kovra(x, y, thresh = 1e-12))
})

test_that("cross-validation on a table takes one scan and matches memory", {
  skip_if_no_sqlite()
  fx <- database_fixture()
  db <- sqlite_table(fx$frame)
  mem <- cv_kovra(fx$x, fx$y, weights = fx$w, offset = fx$off,
                  foldid = fx$fold, thresh = 1e-12)
  for (method in methods) {
    withr::local_options(kovra.database_method = method,
                         kovra.database_chunk = 70L)
    cv <- cv_kovra(db$tbl, "y", weights = "w", offset = "off",
                   foldid = "fold", thresh = 1e-12)
    expect_identical(cv$database$scans, 1L)
    expect_equal(cv$lambda, mem$lambda, tolerance = 1e-10)
    expect_equal(cv$cvm, mem$cvm, tolerance = 1e-8)
    expect_equal(cv$cvsd, mem$cvsd, tolerance = 1e-7)
    expect_identical(cv$nzero, mem$nzero)
    expect_equal(c(cv$lambda.min, cv$lambda.1se),
                 c(mem$lambda.min, mem$lambda.1se), tolerance = 1e-12)
    expect_identical(cv$nfolds, 5L)
    expect_same_path(cv$kovra.fit, mem$kovra.fit)
  }
  # Given penalties are used by every fold, as in memory.
  lambda <- c(0.5, 0.2, 0.1, 0.05)
  cv <- cv_kovra(dplyr::select(db$tbl, -w, -off), "y", foldid = "fold",
                 lambda = lambda,
                 type.measure = "deviance")
  mem <- cv_kovra(fx$x, fx$y, foldid = fx$fold, lambda = lambda,
                  type.measure = "deviance")
  expect_equal(cv$cvm, mem$cvm, tolerance = 1e-6)
  expect_identical(cv$name, mem$name)
})

test_that("folds drawn in R follow the rows as the table sends them", {
  skip_if_no_sqlite()
  fx <- database_fixture()
  db <- sqlite_table(fx$frame[c(paste0("x", 1:6), "y")])
  withr::local_options(kovra.database_method = "stream",
                       kovra.database_chunk = 100L)
  cv <- withr::with_seed(5, cv_kovra(db$tbl, "y", nfolds = 4))
  mem <- withr::with_seed(5, cv_kovra(fx$x, fx$y, nfolds = 4))
  expect_equal(cv$cvm, mem$cvm, tolerance = 1e-7)
  expect_equal(cv$lambda.min, mem$lambda.min, tolerance = 1e-12)
  # One scan counts the rows, one reads them.
  expect_identical(cv$database$scans, 2L)
  withr::local_options(kovra.database_method = "aggregate")
  expect_error(cv_kovra(db$tbl, "y"), paste0(
    "cross-validation on a database table with the \"aggregate\" method ",
    "needs the folds in the table: name a column of whole numbers in ",
    "'foldid'"), fixed = TRUE)
})

test_that("column names are quoted, never pasted into the SQL", {
  skip_if_no_sqlite()
  fx <- database_fixture(n = 60L, p = 3L)
  frame <- data.frame(fx$x, fx$y, fx$w)
  hostile <- c("a \"quoted\" name", "x); DROP TABLE d; --", "select",
               "re`sp", "w'eight")
  names(frame) <- hostile
  db <- sqlite_table(frame)
  mem <- kovra(`colnames<-`(fx$x, hostile[1:3]), fx$y, weights = fx$w,
               thresh = 1e-12)
  for (method in methods) {
    withr::local_options(kovra.database_method = method)
    fit <- kovra(db$tbl, "re`sp", weights = "w'eight", thresh = 1e-12)
    expect_same_path(fit, mem)
    expect_identical(rownames(fit$beta), hostile[1:3])
  }
  expect_identical(sqlite_tables(db$con), "d")
  expect_identical(DBI::dbGetQuery(db$con, "SELECT COUNT(*) AS n FROM d")$n,
                   60L)
})

test_that("bad tables are refused by name and nothing is written", {
  skip_if_no_sqlite()
  fx <- database_fixture(n = 40L, p = 3L)
  frame <- data.frame(fx$x, y = fx$y, w = fx$w, label = "a",
                      fold = rep(1:4, 10))
  frame$x2[7L] <- NA
  frame$y[3L] <- NA
  con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  withr::defer(DBI::dbDisconnect(con))
  DBI::dbWriteTable(con, "d", frame)
  d <- dplyr::tbl(con, "d")
  numeric_only <- dplyr::select(d, -label, -fold)
  cases <- list(
    list(quote(kovra(dplyr::select(numeric_only, -x2, -w), "y")), paste0(
      "column 'y' (the 'y' column) of the database table 'x' has missing ",
      "values (NULL); remove or impute them in the database (for example ",
      "with dplyr::filter(!is.na(y))) before fitting")),
    list(quote(kovra(dplyr::filter(numeric_only, !is.na(y)), "y",
                     weights = "w")), paste0(
      "column 'x2' of the database table 'x' has missing values (NULL); ",
      "remove or impute them in the database (for example with ",
      "dplyr::filter(!is.na(x2))) before fitting")),
    list(quote(kovra(d, "y")), paste0(
      "the database table 'x' has 1 non-numeric column: 'label' ",
      "(character); convert it to numbers in the database (for example ",
      "with dplyr::mutate() and as.numeric()) or drop it with ",
      "dplyr::select()")),
    list(quote(kovra(numeric_only, "price")), paste0(
      "'y' is \"price\", which names no column of the database table 'x'; ",
      "its columns are 'x1', 'x2', 'x3', 'y', 'w'")),
    list(quote(kovra(numeric_only, fx$y)), paste0(
      "when 'x' is a database table, 'y' must name one of its columns ",
      "(a character string such as \"x1\"), not a double vector of ",
      "length 40")),
    list(quote(kovra(numeric_only, "y", weights = "y")), paste0(
      "column 'y' is named by both 'y' and 'weights'; give each role its ",
      "own column")),
    list(quote(cv_kovra(dplyr::select(d, -label), "y", foldid = "fold",
                        type.measure = "mae")), paste0(
      "type.measure = \"mae\" needs every row's prediction, which a ",
      "database table does not send; use \"mse\"")),
    list(quote(cv_kovra(dplyr::select(d, -label), "y", foldid = "fold",
                        keep = TRUE)), paste0(
      "keep = TRUE keeps every row's out-of-fold prediction, which a ",
      "database table does not send; use keep = FALSE")))
  for (method in methods) {
    withr::local_options(kovra.database_method = method)
    for (case in cases) {
      expect_error(eval(case[[1L]]), case[[2L]], fixed = TRUE)
    }
  }
  # Negative weights, found by the scan.
  DBI::dbWriteTable(con, "neg", data.frame(fx$x, y = fx$y,
                                           w = c(-1, fx$w[-1])))
  for (method in methods) {
    withr::local_options(kovra.database_method = method)
    expect_error(kovra(dplyr::tbl(con, "neg"), "y", weights = "w"),
                 paste0("the weights (column 'w' of the database table ",
                        "'x') must be finite and >= 0, with a positive sum"),
                 fixed = TRUE)
  }
  # Text among the numbers of a REAL column: SQLite keeps it as text, and
  # its driver would coerce it.
  DBI::dbExecute(con, "CREATE TABLE mixed (a REAL, b REAL, y REAL)")
  DBI::dbExecute(con, paste0("INSERT INTO mixed VALUES (1, 2, 3), ",
                             "(2, 'oops', 4), (3, 1, 2), (4, 5, 6)"))
  withr::local_options(kovra.database_method = "stream")
  expect_error(kovra(dplyr::tbl(con, "mixed"), "y"), paste0(
    "the database table 'x' sent values that are not plain numbers ",
    "(Column `b`: mixed type, first seen values of type real, coercing ",
    "other values of type string); clean the column in the database ",
    "before fitting"), fixed = TRUE)
  expect_identical(sort(sqlite_tables(con)), c("d", "mixed", "neg"))
})

test_that("a closed connection is an error, not a fit", {
  skip_if_no_sqlite()
  fx <- database_fixture(n = 40L, p = 3L)
  con <- DBI::dbConnect(RSQLite::SQLite(), ":memory:")
  DBI::dbWriteTable(con, "d", data.frame(fx$x, y = fx$y))
  d <- dplyr::tbl(con, "d")
  DBI::dbDisconnect(con)
  message <- paste0(
    "the database connection of 'x' is closed or no longer valid; connect ",
    "again and make the table again with dplyr::tbl()")
  expect_error(kovra(d, "y"), message, fixed = TRUE)
  expect_error(cv_kovra(d, "y", nfolds = 3), message, fixed = TRUE)
  # A simulated table has nothing to compute with.
  expect_error(kovra(dbplyr::lazy_frame(a = 1, y = 2), "y"), paste0(
    "'x' is a lazy table without a database connection (a simulated ",
    "one?); make it with dplyr::tbl() on a DBI connection"), fixed = TRUE)
})

test_that("the aggregate SQL is plain SQL that Spark and Hive accept", {
  skip_if_not_installed("dbplyr")
  con <- dbplyr::simulate_hive()
  source <- list(con = con, sql = "SELECT * FROM `sales`",
                 predictors = c("size", "age"),
                 roles = list(y = "price", weights = "w", offset = "base",
                              foldid = "fold"),
                 shift = c(100, -2.5, 1e-20))
  plan <- kovra:::aggregate_queries(kovra:::sql_pieces(source),
                                    source$shift, block = 1500L)
  expect_length(plan$sql, 1L)
  sql <- plan$sql
  # Every cast is dbplyr's own translation of as.double() for this backend.
  expect_true(grepl(as.character(dbplyr::translate_sql(
    as.double(size), con = con)), sql, fixed = TRUE))
  expect_match(sql, "GROUP BY `fold`$")
  # What remains once names and numbers are removed: plain SQL only.
  words <- gsub("`[^`]*`|-?[0-9]+(\\.[0-9]+)?(e[-+]?[0-9]+)?", " ", sql)
  words <- unique(regmatches(words, gregexpr("[A-Za-z_]+", words))[[1L]])
  expect_setequal(words, c("SELECT", "COUNT", "SUM", "MIN", "MAX", "CAST",
                           "AS", "DOUBLE", "CASE", "WHEN", "THEN", "END",
                           "FROM", "GROUP", "BY"))
  # Shifts are written to full precision.
  expect_match(sql, "(9.9999999999999995e-21)", fixed = TRUE)
  expect_match(sql, "(-2.5)", fixed = TRUE)
})

test_that("a PostgreSQL server computes the same statistics", {
  skip_if_no_sqlite()
  con <- local_postgres()
  fx <- database_fixture()
  DBI::dbWriteTable(con, "fixture", fx$frame, row.names = FALSE)
  d <- postgres_table(con, "fixture")
  fit <- kovra(dplyr::select(d, -fold), "y", weights = "w", offset = "off",
               thresh = 1e-12)
  mem <- kovra(fx$x, fx$y, weights = fx$w, offset = fx$off, thresh = 1e-12)
  expect_identical(fit$database$method, "aggregate")
  expect_identical(fit$database$scans, 1L)
  expect_same_path(fit, mem)
  cv <- cv_kovra(d, "y", weights = "w", offset = "off", foldid = "fold",
                 thresh = 1e-12)
  mem_cv <- cv_kovra(fx$x, fx$y, weights = fx$w, offset = fx$off,
                     foldid = fx$fold, thresh = 1e-12)
  expect_identical(cv$database$scans, 1L)
  expect_equal(cv$cvm, mem_cv$cvm, tolerance = 1e-8)
  expect_equal(cv$lambda.min, mem_cv$lambda.min, tolerance = 1e-12)

  # Integer columns, NULLs and more columns than one select list holds.
  withr::local_seed(2)
  wide <- as.data.frame(matrix(rnorm(100 * 60), 100, 60))
  wide$V3 <- sample(1:5, 100, replace = TRUE)
  wide$target <- wide$V1 - wide$V3 + rnorm(100)
  DBI::dbWriteTable(con, "wide", wide, row.names = FALSE)
  fit <- kovra(postgres_table(con, "wide"), "target", thresh = 1e-12)
  expect_identical(fit$database$scans, 2L)
  expect_same_path(fit, kovra(as.matrix(wide[1:60]), wide$target,
                              thresh = 1e-12))
  DBI::dbExecute(con, "UPDATE wide SET \"V7\" = NULL WHERE \"V1\" > 1")
  expect_error(kovra(postgres_table(con, "wide"), "target"), paste0(
    "column 'V7' of the database table 'x' has missing values (NULL)"),
    fixed = TRUE)
  expect_setequal(DBI::dbListTables(con), c("fixture", "wide"))
  lazy <- postgres_table(con, "wide")
  DBI::dbDisconnect(con)
  expect_error(kovra(lazy, "target"), paste0(
    "the database connection of 'x' is closed or no longer valid"),
    fixed = TRUE)
})
