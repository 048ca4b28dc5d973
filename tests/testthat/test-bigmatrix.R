# A bigmemory big.matrix as the design: read in place, it must give exactly
# what the same values give as an ordinary matrix (the engine runs the same
# arithmetic on the same layout), in memory, file-backed and as a window
# of a larger matrix; and what cannot be read in place is refused by name
# before anything reads it.

# The data of a small problem as a big.matrix: in memory, or backed by a
# new file in the session's temporary directory.
as_big <- function(X, storage = c("memory", "file")) {
  storage <- match.arg(storage)
  if (storage == "memory") return(bigmemory::as.big.matrix(X, type = "double"))
  dir <- tempfile("bigmatrix")
  dir.create(dir)
  bigmemory::as.big.matrix(X, type = "double", backingpath = dir,
                           backingfile = "x.bin", descriptorfile = "x.desc")
}

backing_file <- function(B) {
  desc <- bigmemory::describe(B)@description
  file.path(sub("/+$", "", desc$dirname), desc$filename)
}

# The fit without its call, which names the object it was given.
# The fit without its call, and with the sums of its data fingerprint to
# the last few bits (a big.matrix's come from the native pass, a matrix's
# from BLAS: the same values added in another order).
without_call <- function(fit) {
  fit <- fit[names(fit) != "call"]
  if (!is.null(fit$fingerprint)) {
    fit$fingerprint$x <- signif(fit$fingerprint$x, 12)
  }
  fit
}

bigmatrix_data <- function() {
  d <- path_data(200, 20, seed = 71)
  d$event <- as.double(d$y > stats::median(d$y))
  d$w <- withr_seed(72, runif(200, 0, 2))
  d$w[1:10] <- 0
  d$offset <- withr_seed(73, rnorm(200, sd = 0.3))
  d
}

test_that("a big.matrix fits the path its values give as a matrix", {
  skip_if_not_installed("bigmemory")
  d <- bigmatrix_data()
  pf <- rep(1, 20)
  pf[c(2, 5)] <- c(0, Inf)
  cases <- list(
    list(family = "gaussian"),
    list(family = "gaussian", weights = d$w, offset = d$offset),
    list(family = "gaussian", penalty.factor = pf, lower.limits = -0.5,
         upper.limits = c(rep(Inf, 10), rep(0.2, 10)), alpha = 0.6),
    list(family = "gaussian", standardize = FALSE, exclude = c(3, 7),
         algorithm = "fista"),
    list(family = "binomial"),
    list(family = "binomial", weights = d$w, offset = d$offset,
         penalty.factor = pf, lower.limits = -1)
  )
  for (storage in c("memory", "file")) {
    B <- as_big(d$X, storage)
    file <- if (storage == "file") backing_file(B)
    before <- if (!is.null(file)) tools::md5sum(file)
    for (case in cases) {
      label <- paste(storage, paste(names(case), vapply(case, function(v)
        if (length(v) == 1L) format(v) else "...", ""), sep = "=",
        collapse = ", "))
      y <- if (case$family == "binomial") d$event else d$y
      args <- c(list(y = y, progress = FALSE), case)
      on_matrix <- do.call(kovra, c(list(x = d$X), args))
      on_big <- do.call(kovra, c(list(x = B), args))
      expect_identical(without_call(on_big), without_call(on_matrix),
                       label = label)
    }
    # Reading is all the fits did.
    if (!is.null(file)) expect_identical(tools::md5sum(file), before)
  }
})

test_that("a window of a file-backed big.matrix fits as the rows and columns it shows", {
  skip_if_not_installed("bigmemory")
  d <- bigmatrix_data()
  B <- as_big(d$X, "file")
  window <- bigmemory::sub.big.matrix(B, firstRow = 21, lastRow = 190,
                                      firstCol = 3, lastCol = 17)
  rows <- 21:190
  for (family in c("gaussian", "binomial")) {
    y <- if (family == "binomial") d$event[rows] else d$y[rows]
    on_window <- kovra(window, y, family = family, weights = d$w[rows],
                       progress = FALSE)
    on_matrix <- kovra(d$X[rows, 3:17], y, family = family,
                       weights = d$w[rows], progress = FALSE)
    expect_identical(without_call(on_window), without_call(on_matrix),
                     label = family)
  }
})

test_that("cross-validation on a big.matrix chooses as on the matrix", {
  skip_if_not_installed("bigmemory")
  d <- bigmatrix_data()
  foldid <- rep_len(1:5, 200)
  cases <- list(
    # 200 rows and 20 columns: the folds share the whole data's Gram.
    list(y = d$y, family = "gaussian", weights = d$w),
    list(y = d$y, family = "gaussian", type.measure = "mae",
         offset = d$offset, alpha = 0.5),
    list(y = d$event, family = "binomial", type.measure = "deviance"),
    list(y = d$event, family = "binomial", type.measure = "class",
         weights = d$w, lower.limits = -0.5)
  )
  for (storage in c("memory", "file")) {
    B <- as_big(d$X, storage)
    for (case in cases) {
      label <- paste(storage, case$family, case$type.measure)
      args <- c(case, list(foldid = foldid, keep = TRUE, progress = FALSE))
      on_matrix <- do.call(cv_kovra, c(list(x = d$X), args))
      on_big <- do.call(cv_kovra, c(list(x = B), args))
      for (field in c("lambda", "cvm", "cvsd", "lambda.min", "lambda.1se")) {
        expect_identical(on_big[[field]], on_matrix[[field]],
                         label = paste(label, field))
      }
      # The held-out rows' predictions are native products, summed in
      # another order than the BLAS's.
      expect_equal(on_big$fit.preval, on_matrix$fit.preval,
                   tolerance = 1e-12, label = paste(label, "fit.preval"))
    }
  }
})

test_that("predict() and exact coefficients take a big.matrix", {
  skip_if_not_installed("bigmemory")
  d <- bigmatrix_data()
  fit <- kovra(d$X, d$event, family = "binomial", offset = d$offset,
               progress = FALSE)
  B <- as_big(d$X, "file")
  s <- c(0.05, 0.01)
  for (type in c("link", "response", "class")) {
    expect_equal(predict(fit, B, s = s, type = type, newoffset = d$offset),
                 predict(fit, d$X, s = s, type = type, newoffset = d$offset),
                 tolerance = 1e-12, label = type)
  }
  # Columns matched by name: reordered, with one the fit does not know.
  shuffled <- cbind(extra = 1, d$X[, 20:1])
  expect_equal(predict(fit, as_big(shuffled), s = s, newoffset = d$offset),
               predict(fit, d$X, s = s, newoffset = d$offset),
               tolerance = 1e-12)
  expect_error_message(
    predict(fit, as_big(d$X[, -4]), s = s, newoffset = d$offset),
    "'newx' lacks 1 of the columns the model was fitted on: 'x04'")
  # The refit of exact = TRUE recognises the same data in a big.matrix.
  gaussian <- kovra(d$X, d$y, progress = FALSE)
  expect_identical(coef(gaussian, s = 0.0123, exact = TRUE, x = B, y = d$y),
                   coef(gaussian, s = 0.0123, exact = TRUE, x = d$X,
                        y = d$y))
})

# R's allocations of a column or more, while `code` runs: a copy of the
# design, or a pass that reads it into R column by column, adds up to its
# size; the fit's own vectors (one per row, per penalty) stay far below.
allocated_mb <- function(code, threshold) {
  log <- tempfile()
  utils::Rprofmem(log, threshold = threshold)
  on.exit(utils::Rprofmem(NULL))
  force(code)
  utils::Rprofmem(NULL)
  lines <- grep("^[0-9]+ :", readLines(log), value = TRUE)
  sum(as.numeric(sub(" :.*", "", lines))) / 2^20
}

test_that("fits, folds and predictions on a big.matrix never bring it into R", {
  skip_if_not_installed("bigmemory")
  skip_on_cran()
  skip_if_not(capabilities("profmem"), "R was built without memory profiling")
  # 1000 x 2000 doubles, 15 MB.
  n <- 1000
  X <- withr_seed(74, matrix(rnorm(n * 2000), n, 2000))
  y <- drop(X[, 1:5] %*% c(2, -1, 1, 1, -2)) + withr_seed(75, rnorm(n))
  B <- as_big(X, "file")
  size <- n * 2000 * 8 / 2^20
  rm(X)
  small <- as_big(bigmatrix_data()$X)
  run <- list(
    fit = function(x, y, f) kovra(x, y, nlambda = 10, progress = FALSE),
    cv = function(x, y, f) cv_kovra(x, y, nlambda = 10, nfolds = 3,
                                    progress = FALSE),
    predict = function(x, y, f) predict(f, x, s = c(1, 0.1))
  )
  fits <- list(small = kovra(small, y[1:200], progress = FALSE),
               big = kovra(B, y, nlambda = 10, progress = FALSE))
  for (name in names(run)) {
    # The first call of a function compiles it, which allocates too.
    run[[name]](small, y[1:200], fits$small)
    used <- allocated_mb(run[[name]](B, y, fits$big), threshold = n * 8)
    expect_lt(used, size / 3, label = sprintf("%s: %.1f MB", name, used))
  }
})

test_that("a big.matrix that cannot be read in place is refused by name", {
  skip_if_not_installed("bigmemory")
  d <- bigmatrix_data()
  y <- d$y[1:5]
  for (type in c("char", "short", "integer", "float")) {
    wrong <- bigmemory::big.matrix(5, 2, type = type, init = 1)
    err <- expect_error(kovra(wrong, y), class = "kovra_bad_big_matrix")
    expect_identical(conditionMessage(err), sprintf(paste0(
      "'x' is a big.matrix of type \"%s\", but only type \"double\" is read ",
      "in place; convert it with bigmemory::deepcopy(x, type = \"double\")"),
      type))
  }
  separated <- bigmemory::big.matrix(5, 2, type = "double", init = 1,
                                     separated = TRUE)
  err <- expect_error(kovra(separated, y), class = "kovra_bad_big_matrix")
  expect_identical(conditionMessage(err), paste0(
    "'x' is a big.matrix with separated columns, which cannot be read in ",
    "place; convert it with bigmemory::deepcopy(x, separated = FALSE)"))
  # Saved and loaded again, a big.matrix keeps no pointer to its values.
  saved <- tempfile(fileext = ".rds")
  saveRDS(as_big(d$X), saved)
  dead <- readRDS(saved)
  fit <- kovra(d$X, d$y, progress = FALSE)
  dead_message <- paste0(
    "'%s' is a big.matrix whose pointer is no longer valid (it was saved ",
    "and loaded again, or freed); attach it again with ",
    "bigmemory::attach.big.matrix() on its descriptor")
  for (call in list(quote(kovra(dead, d$y)), quote(cv_kovra(dead, d$y)))) {
    err <- expect_error(eval(call), class = "kovra_bad_big_matrix")
    expect_identical(conditionMessage(err), sprintf(dead_message, "x"))
  }
  err <- expect_error(predict(fit, dead), class = "kovra_bad_big_matrix")
  expect_identical(conditionMessage(err), sprintf(dead_message, "newx"))
})

test_that("missing and infinite values of a big.matrix are refused where they are", {
  skip_if_not_installed("bigmemory")
  d <- bigmatrix_data()
  B <- as_big(d$X, "file")
  file <- backing_file(B)
  B[17, 4] <- NA
  B[3, 9] <- Inf
  B[150, 9] <- NaN
  before <- tools::md5sum(file)
  expect_error_message(kovra(B, d$y), paste0(
    "'x' has 3 missing or infinite values (the first at row 17, column 4); ",
    "remove or impute them before fitting"))
  # The same words as for the matrix holding these values.
  X <- d$X
  X[17, 4] <- NA
  X[3, 9] <- Inf
  X[150, 9] <- NaN
  expect_error_message(kovra(X, d$y), paste0(
    "'x' has 3 missing or infinite values (the first at row 17, column 4); ",
    "remove or impute them before fitting"))
  fit <- kovra(d$X, d$y, progress = FALSE)
  expect_error_message(predict(fit, B), paste0(
    "'newx' has 3 missing or infinite values (the first at row 17, column 4); ",
    "remove or impute them before fitting"))
  expect_identical(tools::md5sum(file), before)
})

test_that("a backing file cut short underneath its big.matrix is refused", {
  skip_if_not_installed("bigmemory")
  d <- bigmatrix_data()
  B <- as_big(d$X, "file")
  file <- backing_file(B)
  # Reading the mapping beyond the file's new end would end the session.
  writeBin(raw(800), file)
  err <- expect_error(kovra(B, d$y), class = "kovra_bad_big_matrix")
  expect_identical(conditionMessage(err), sprintf(paste0(
    "the backing file of 'x' (%s) holds 800 bytes but its 200 x 20 doubles ",
    "need 32000: the file was cut short after the matrix was attached; ",
    "restore the file or create the big.matrix again"), file))
  expect_identical(file.size(file), 800)
})
