# Thin wrappers around the .Call entry points. Sizes default to those of the
# arguments but may be given explicitly (zero, negative, or shorter than the
# buffers) to see what kovra writes.

cuda_available_c <- function() {
  .Call(apiclient_cuda_available)
}

gemv <- function(A, x, y, m = nrow(A), n = ncol(A)) {
  .Call(apiclient_gemv, A, as.integer(m), as.integer(n), x, y, FALSE)
}

gemv_t <- function(A, x, y, m = nrow(A), n = ncol(A)) {
  .Call(apiclient_gemv, A, as.integer(m), as.integer(n), x, y, TRUE)
}

axpy <- function(alpha, x, y, n = length(x)) {
  .Call(apiclient_axpy, as.integer(n), alpha, x, y)
}

scal <- function(alpha, x, n = length(x)) {
  .Call(apiclient_scal, as.integer(n), alpha, x)
}

dot <- function(x, y, n = length(x)) {
  .Call(apiclient_dot, as.integer(n), x, y)
}

nrm2 <- function(x, n = length(x)) {
  .Call(apiclient_nrm2, as.integer(n), x)
}

# out = NULL thresholds x in place.
soft_threshold <- function(x, threshold, out = NULL, n = length(x)) {
  in_place <- is.null(out)
  if (in_place) out <- x
  .Call(apiclient_soft_threshold, x, threshold, out, as.integer(n), in_place)
}

# One session: load X and y, then fit lambda[i] with warm_start[i] (the
# other arguments are recycled), then destroy. Each fit carries the status
# kovra returned; outputs of a refused fit stay NA.
session_path <- function(X, y, lambda, warm_start = FALSE, max_iter = 10000L,
                         tol = 1e-7) {
  k <- length(lambda)
  out <- .Call(apiclient_session_path, X, y, as.double(lambda),
               rep_len(as.integer(warm_start), k),
               rep_len(as.integer(max_iter), k), rep_len(as.double(tol), k))
  out$fits <- lapply(out$fits, function(fit) {
    fit$converged <- as.logical(fit$converged)
    fit
  })
  out
}

# A load that claims n x p values from a 2 x 2 buffer, then a fit; see
# src/session.cpp.
session_load_sizes <- function(n, p) {
  .Call(apiclient_session_load_sizes, as.integer(n), as.integer(p))
}

ccallable <- function(name) {
  .Call(apiclient_ccallable, name)
}

symbol_found <- function(name) {
  .Call(apiclient_symbol_found, name)
}
