#' What this build of kovra can do
#'
#' `cuda_available()` tells whether a GPU back end is present. kovra fits on
#' the CPU, in the calling thread, so it always returns `FALSE`; every fit
#' reports the same in its `cuda` element.
#'
#' `pool_shutdown()` releases the worker pool of back ends that keep one.
#' kovra keeps none, so it does nothing; it is safe to call at any time.
#'
#' @return `cuda_available()`: `FALSE`. `pool_shutdown()`: `NULL`, invisibly.
#' @export
#' @examples
#' cuda_available()
#' pool_shutdown()
cuda_available <- function() {
  .Call(`_kovra_cuda_available_cpp`)
}

#' @rdname cuda_available
#' @export
pool_shutdown <- function() {
  invisible(.Call(`_kovra_pool_shutdown_cpp`))
}
