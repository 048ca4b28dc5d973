# What R sees of the native library once it is loaded.

test_that("the .Call table holds the seven routines with their arities", {
  routines <- getDLLRegisteredRoutines("kovra")
  calls <- routines$.Call
  expect_identical(
    names(calls),
    c("_kovra_lasso_fista_cpp", "_kovra_cuda_available_cpp",
      "_kovra_session_create_cpp", "_kovra_session_set_data_cpp",
      "_kovra_session_fit_cpp", "_kovra_session_destroy_cpp",
      "_kovra_pool_shutdown_cpp"))
  expect_identical(unname(vapply(calls, `[[`, integer(1), "numParameters")),
                   c(5L, 0L, 0L, 3L, 5L, 1L, 0L))
  expect_length(routines$.C, 0L)
  expect_length(routines$.Fortran, 0L)
  # The path engine's routines, and those reading a big.matrix, live in
  # the .External table alone.
  expect_identical(sort(names(routines$.External)),
                   c("_kovra_big_matrix_check", "_kovra_big_matrix_product",
                     "_kovra_big_matrix_scan", "_kovra_column_ranges",
                     "_kovra_dense_columns", "_kovra_engine_gram",
                     "_kovra_engine_gram_pays", "_kovra_engine_path"))
})

test_that("only registered names can be reached", {
  expect_false(getLoadedDLLs()[["kovra"]][["dynamicLookup"]])
  # Exported C functions of the core exist in the library but are not
  # routines R may look up.
  for (symbol in c("kovra_lasso_fista", "kovra_pool_shutdown",
                   "kovra_cuda_available", "kovra_session_create",
                   "R_init_kovra")) {
    expect_false(is.loaded(symbol, PACKAGE = "kovra"), label = symbol)
    expect_error(getNativeSymbolInfo(symbol, "kovra"), label = symbol)
  }
  expect_error(.Call("kovra_cuda_available", PACKAGE = "kovra"))
  expect_true(is.loaded("_kovra_lasso_fista_cpp", PACKAGE = "kovra"))
  expect_identical(.Call("_kovra_cuda_available_cpp", PACKAGE = "kovra"),
                   FALSE)
})

test_that("R checks the number of arguments before entering a routine", {
  expect_error(.Call(kovra:::`_kovra_lasso_fista_cpp`, diag(2), c(1, 1), 1),
               "Incorrect number of arguments")
  expect_error(.Call(kovra:::`_kovra_cuda_available_cpp`, 1),
               "Incorrect number of arguments")
  expect_error(.Call(kovra:::`_kovra_session_destroy_cpp`),
               "Incorrect number of arguments")
})

test_that("there is never a GPU, and the pool shutdown does nothing", {
  expect_identical(cuda_available(), FALSE)
  expect_identical(.Call(kovra:::`_kovra_cuda_available_cpp`), FALSE)
  expect_invisible(pool_shutdown())
  for (i in 1:3) {
    expect_null(pool_shutdown())
    expect_null(.Call(kovra:::`_kovra_pool_shutdown_cpp`))
  }
  # Shutting the (absent) pool down does not disturb later fits or sessions.
  fit <- lasso_fista(diag(c(3, 1)), c(3, 1), 0.5, tol = 1e-8)
  expect_equal(fit$beta, c(8 / 9, 0))
  s <- session_create()
  session_set_data(s, diag(c(3, 1)), c(3, 1))
  expect_null(pool_shutdown())
  expect_equal(session_fit(s, 0.5, tol = 1e-8)$beta, c(8 / 9, 0))
  session_destroy(s)
  expect_null(pool_shutdown())
  expect_identical(cuda_available(), FALSE)
})
