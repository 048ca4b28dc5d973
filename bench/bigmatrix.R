# bigmatrix.R: a lasso path on a file-backed bigmemory::big.matrix, by
# kovra (reading it in place) and by biglasso, on the same penalties: time,
# peak resident memory and the objective each reaches.
#
#   Rscript bench/bigmatrix.R [--n=20000] [--p=2000] [--nlambda=50]
#                             [--family=gaussian] [--eps=1e-7,1e-9]
#                             [--thresh=1e-7] [--residual=yes] [--dir=DIR]
#
# Needs kovra, bigmemory and biglasso installed (bench/install-peers.sh
# installs biglasso). The matrix is written once, by column blocks, to a
# backing file in DIR (default: a new temporary directory); the data are
# standard normal columns with a shared factor (correlation 0.3) and 10
# true coefficients. Then every fit runs in a fresh R process that attaches
# the matrix from its descriptor file, so that its peak memory is its own:
# the kernel's high-water mark of resident memory (VmHWM) is reset just
# before the fit (/proc/self/clear_refs) and read after it. Resident memory
# counts the pages of the backing file a process has touched, so a method
# that reads all of X in place peaks at about X's size above its start
# even without a copy; "anon" is the memory the process itself allocated,
# still resident at the end of the fit (a copy of X would show there).
# The page cache is warm for every run (the file was just written).
#
# kovra generates the sequence (nlambda penalties) with its certificate at
# `thresh`; biglasso then fits the same penalties at each `eps` (its
# tolerance on the change of the objective, relative to the null
# deviance). The objective of every fit, (1/n) loss + lambda sum_j s_j
# |b_j| with s_j the column's standard deviation (both standardise), is
# computed here from the coefficients, and each is compared with the best
# found at that penalty.
#
# kovra chooses how to run the path: on a tall design (at least twice as
# many rows as columns) it forms the Gram matrix of the columns, which
# costs n p^2 / 2 multiply-adds once and then little per pass. With
# --residual=yes (the default) a second kovra run on the same penalties
# keeps to the residual model instead (the engine's option, which kovra()
# does not expose), to show what that choice costs here.
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (!length(hit)) default else sub(sprintf("^--%s=", name), "", hit[1])
}
n <- as.integer(option("n", 20000))
p <- as.integer(option("p", 2000))
nlambda <- as.integer(option("nlambda", 50))
family <- option("family", "gaussian")
eps <- as.numeric(strsplit(option("eps", "1e-7,1e-9"), ",")[[1]])
thresh <- as.numeric(option("thresh", 1e-7))
dir <- option("dir", tempfile("kovra-bigmatrix"))
residual <- option("residual", "yes") == "yes"

for (pkg in c("kovra", "bigmemory", "biglasso")) {
  if (!requireNamespace(pkg, quietly = TRUE)) {
    stop(sprintf("package '%s' is needed (see bench/install-peers.sh)", pkg),
         call. = FALSE)
  }
}
suppressPackageStartupMessages(library(bigmemory))
options(bigmemory.allow.dimnames = TRUE)

# ---- the data, written by column blocks ----------------------------------
dir.create(dir, recursive = TRUE, showWarnings = FALSE)
dir <- normalizePath(dir)
desc_file <- file.path(dir, "x.desc")
set.seed(1)
block <- 100L
if (file.exists(desc_file)) unlink(file.path(dir, c("x.bin", "x.desc")))
started <- proc.time()[["elapsed"]]
B <- filebacked.big.matrix(n, p, type = "double", backingpath = dir,
                           backingfile = "x.bin", descriptorfile = "x.desc")
factor <- rnorm(n)
beta_true <- c(rep(c(1, -0.8, 0.6, -0.4, 0.3), 2), rep(0, p - 10))
eta <- numeric(n)
for (first in seq(1L, p, by = block)) {
  cols <- first:min(p, first + block - 1L)
  xb <- sqrt(0.7) * matrix(rnorm(n * length(cols)), n) + sqrt(0.3) * factor
  B[, cols] <- xb
  eta <- eta + drop(xb %*% beta_true[cols])
}
flush(B)
y <- if (family == "gaussian") eta + rnorm(n) else
  as.double(runif(n) < 1 / (1 + exp(-eta)))
rm(xb)
saveRDS(y, file.path(dir, "y.rds"))
x_mb <- 8 * n * p / 2^20
cat(sprintf(paste0("x: %d x %d doubles, file-backed (%.0f MB), %s family; ",
                   "written in %.1f s\n"), n, p, x_mb, family,
            proc.time()[["elapsed"]] - started))
cat(sprintf("R %s; kovra %s; biglasso %s; bigmemory %s\n\n",
            getRversion(), utils::packageVersion("kovra"),
            utils::packageVersion("biglasso"),
            utils::packageVersion("bigmemory")))

# ---- one fit in a fresh process -----------------------------------------
child <- '
args <- commandArgs(trailingOnly = TRUE)
method <- args[1]; dir <- args[2]; family <- args[3]
tol <- as.numeric(args[4]); nlambda <- as.integer(args[5]); out <- args[6]
suppressPackageStartupMessages(library(bigmemory))
status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"),
               value = TRUE)
  as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\\\1", line))
}
B <- attach.big.matrix(file.path(dir, "x.desc"))
y <- readRDS(file.path(dir, "y.rds"))
lambda_file <- file.path(dir, "lambda.rds")
lambda <- if (method == "biglasso") readRDS(lambda_file)
if (method == "kovra") {
  suppressPackageStartupMessages(library(kovra))
  invisible(kovra(matrix(rnorm(40), 20), rnorm(20), progress = FALSE))
} else {
  suppressPackageStartupMessages(library(biglasso))
}
invisible(gc())
reset <- tryCatch({ cat("5", file = "/proc/self/clear_refs"); TRUE },
                  error = function(e) FALSE, warning = function(w) FALSE)
start_kb <- status_kb("VmRSS")
t0 <- proc.time()[["elapsed"]]
if (method == "kovra") {
  fit <- kovra(B, y, family = family, nlambda = nlambda, thresh = tol,
               progress = FALSE)
  a0 <- unname(fit$a0); beta <- fit$beta; lambda <- fit$lambda
  saveRDS(lambda, lambda_file)
} else if (method == "kovra-residual") {
  fit <- kovra:::engine_path(B, y, family = family, thresh = tol,
                             lambda = readRDS(lambda_file), gram = 0)
  a0 <- unname(fit$a0); beta <- fit$beta; lambda <- fit$lambda
} else {
  fit <- biglasso(B, y, family = family, penalty = "lasso",
                  lambda = lambda, eps = tol)
  a0 <- unname(fit$beta[1, ]); beta <- fit$beta[-1, , drop = FALSE]
}
seconds <- proc.time()[["elapsed"]] - t0
memory <- c(peak = status_kb("VmHWM"), start = start_kb,
            anon = status_kb("RssAnon"), file = status_kb("RssFile")) / 1024
saveRDS(list(lambda = lambda, a0 = a0, beta = methods::as(beta, "CsparseMatrix"),
             seconds = seconds, memory = memory, reset = reset), out)
'
script <- file.path(dir, "child.R")
writeLines(child, script)
rscript <- file.path(R.home("bin"), "Rscript")
run <- function(method, tol) {
  out <- tempfile(fileext = ".rds")
  status <- system2(rscript, c(script, method, dir, family, format(tol),
                               nlambda, out))
  if (status != 0 || !file.exists(out)) {
    stop(sprintf("the %s run failed", method), call. = FALSE)
  }
  readRDS(out)
}

runs <- list()
runs[[sprintf("kovra, thresh %g", thresh)]] <- run("kovra", thresh)
if (residual) {
  runs[["kovra, residual model"]] <- run("kovra-residual", thresh)
}
for (e in eps) runs[[sprintf("biglasso, eps %g", e)]] <- run("biglasso", e)

# ---- objectives, from the coefficients, by column blocks ----------------
lambda <- runs[[1]]$lambda
k <- length(lambda)
etas <- lapply(runs, function(r) matrix(rep(r$a0, each = n), n, k))
penalty <- lapply(runs, function(r) numeric(k))
for (first in seq(1L, p, by = block)) {
  cols <- first:min(p, first + block - 1L)
  xb <- B[, cols, drop = FALSE]
  s <- sqrt(colMeans(xb^2) - colMeans(xb)^2)
  for (m in names(runs)) {
    b <- as.matrix(runs[[m]]$beta[cols, , drop = FALSE])
    etas[[m]] <- etas[[m]] + xb %*% b
    penalty[[m]] <- penalty[[m]] + colSums(abs(b) * s)
  }
}
objective <- sapply(names(runs), function(m) {
  eta <- etas[[m]]
  loss <- if (family == "gaussian") colMeans((y - eta)^2) / 2 else
    colMeans(log1p(exp(-abs(eta))) + pmax(eta, 0) - y * eta)
  loss + lambda * penalty[[m]]
})
best <- apply(objective, 1, min)
excess <- sweep(objective, 1, best, "-") / best

cat(sprintf("%d penalties, from %.4g to %.4g\n\n", k, lambda[1], lambda[k]))
cat(sprintf("%-22s %9s %12s %12s %10s %10s %14s %14s\n", "", "time (s)",
            "peak (MB)", "rise (MB)", "anon (MB)", "file (MB)",
            "max rel. obj.", "median rel."))
for (m in names(runs)) {
  r <- runs[[m]]
  cat(sprintf("%-22s %9.2f %12.0f %12.0f %10.0f %10.0f %14.2e %14.2e\n", m,
              r$seconds, r$memory[["peak"]],
              r$memory[["peak"]] - r$memory[["start"]], r$memory[["anon"]],
              r$memory[["file"]], max(excess[, m]), stats::median(excess[, m])))
}
cat(sprintf(paste0(
  "\nx is %.0f MB. peak: VmHWM during the fit; rise: above the resident ",
  "size at its start (VmHWM reset: %s); anon, file: resident memory the ",
  "process allocated, and pages of files it maps, at the end of the fit. ",
  "rel. obj.: the objective's excess over the best of the fits at each ",
  "penalty, relative.\n"), x_mb, runs[[1]]$reset))
