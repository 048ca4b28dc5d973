# The coefficients' dgCMatrix is assembled from the engine's compressed
# columns slot by slot, without Matrix's constructors and their checks: it
# must still be a valid matrix, the one sparseMatrix() builds from the same
# entries, for every shape of path the engine returns.

test_that("the coefficients are the valid dgCMatrix sparseMatrix() would build", {
  set.seed(11)
  n <- 60
  x <- matrix(rnorm(n * 8), n, 8)
  colnames(x) <- paste0("c", 1:8)
  y <- drop(x[, 1:3] %*% c(2, -1, 1)) + rnorm(n)
  xs <- Matrix::rsparsematrix(n, 12, 0.3)
  ys <- drop(xs[, 1:2] %*% c(1, -1)) + rnorm(n)
  cases <- list(
    "dense gaussian" = function() kovra(x, y)$beta,
    "sparse binomial" = function() kovra(xs, as.numeric(ys > 0), "binomial")$beta,
    "only the null model" = function() kovra(x, y, lambda = 1e6)$beta,
    "columns excluded" = function() kovra(x, y, exclude = c(2, 5))$beta,
    "multinomial, per class" = function() {
      kovra(x, cut(y, 3), "multinomial")$beta[[2]]
    },
    "mgaussian, per response" = function() {
      kovra(x, cbind(y, -y + rnorm(n)), "mgaussian")$beta[[1]]
    })
  for (what in names(cases)) {
    beta <- cases[[what]]()
    expect_s4_class(beta, "dgCMatrix")
    expect_true(methods::validObject(beta), info = what)
    entries <- Matrix::summary(beta)
    rebuilt <- Matrix::sparseMatrix(i = entries$i, j = entries$j,
                                    x = entries$x, dims = dim(beta),
                                    dimnames = dimnames(beta))
    expect_identical(beta, rebuilt, info = what)
  }
})

test_that("a fit needs Matrix loaded only, never attached", {
  skip_on_cran()
  # Matrix's classes are looked up in its namespace; a lookup by package
  # name would attach it, with a startup message in the user's session.
  rscript <- file.path(R.home("bin"), "Rscript")
  code <- paste(
    "f <- kovra::kovra(matrix(sin(1:200), 40, 5), cos(1:40));",
    "cat(inherits(f$beta, 'dgCMatrix'), 'package:Matrix' %in% search())")
  libs <- paste0("R_LIBS=", paste(.libPaths(), collapse = ":"))
  out <- suppressWarnings(system2(
    rscript, c("--vanilla", "-e", shQuote(code)), stdout = TRUE,
    stderr = TRUE, env = libs))
  expect_identical(out, "TRUE FALSE")
})
