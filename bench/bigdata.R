# bigdata.R: fits on data larger than the memory the fitting process may
# use. A file-backed big.matrix several times the cap, and a SQLite table
# of at least 10^8 cells, each fitted (a path, then a 10-fold
# cross-validation) by an R process whose memory is capped by a cgroup;
# beside biglasso (and its cross-validation) and bigstatsr's
# big_spLinReg() on the same file.
#
#   Rscript bench/bigdata.R [--n=800000] [--p=250] [--cap=500]
#                           [--db-rows=1000000] [--db-cols=100]
#                           [--dir=DIR]
#                           [--skip=bigmatrix,database,biglasso,bigstatsr,kovra,cv]
#
# The cap: `ulimit -v` limits address space, which a mapping of the file
# exhausts at once, so it cannot tell a process that reads a file in place
# from one that copies it. A memory cgroup charges what the process holds
# resident, its anonymous memory and the page cache of the file it reads,
# and reclaims the cache past the cap: a process that holds less than the
# cap of its own runs, more fails. systemd-run --scope needs a running
# systemd (there is none in these containers), so the script makes a
# child of its own memory cgroup (cgroup v1, /sys/fs/cgroup/memory/...,
# or v2, /sys/fs/cgroup/...), sets its limit to --cap megabytes, and runs
# each fit in a fresh Rscript that moves itself into it; the child cgroup
# is removed at the end. The figures per fit: the time, the scans (for the
# table), the child's own high-water mark of resident memory (VmHWM) and
# the cgroup's (memory.max_usage_in_bytes, or memory.peak), and how often
# the cap was reached (memory.failcnt, or memory.events max).
#
# Needs kovra, bigmemory, DBI, RSQLite, dplyr, dbplyr, python3 (to drop a
# file's page cache); biglasso and bigstatsr for their rows. The data are
# written once into DIR (default a new temporary
# directory, removed at the end): n x p doubles (8 n p bytes: 1.6 GB by
# default) and a SQLite file of about 0.9 GB. Leave room on the disk.
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (!length(hit)) default else sub(sprintf("^--%s=", name), "", hit[1])
}
n <- as.numeric(option("n", 8e5))
p <- as.integer(option("p", 250))
cap_mb <- as.numeric(option("cap", 500))
db_rows <- as.numeric(option("db-rows", 1e6))
db_cols <- as.integer(option("db-cols", 100))
dir <- option("dir", tempfile("kovra-bigdata"))
skip <- strsplit(option("skip", ""), ",")[[1]]
dir.create(dir, recursive = TRUE, showWarnings = FALSE)
owned_dir <- is.na(match("--dir", substr(args, 1, 5)))

suppressPackageStartupMessages(library(bigmemory))

# ---- the cgroup -----------------------------------------------------------

own_cgroup <- function() {
  lines <- readLines("/proc/self/cgroup")
  v1 <- grep("^[0-9]+:memory:", lines, value = TRUE)
  if (length(v1)) {
    return(list(path = file.path("/sys/fs/cgroup/memory",
                                 sub("^[0-9]+:memory:/?", "", v1)),
                v2 = FALSE))
  }
  v2 <- grep("^0::", lines, value = TRUE)
  list(path = file.path("/sys/fs/cgroup", sub("^0::/?", "", v2)), v2 = TRUE)
}
parent <- own_cgroup()
cg <- file.path(parent$path, sprintf("kovra-bigdata-%d", Sys.getpid()))
if (!dir.create(cg, showWarnings = FALSE)) {
  stop(sprintf(paste0(
    "could not make the memory cgroup %s (needs cgroup write access, ",
    "as root in a container)"), cg), call. = FALSE)
}
cg_file <- function(v1, v2) file.path(cg, if (parent$v2) v2 else v1)
cat(format(cap_mb * 2^20, scientific = FALSE),
    file = cg_file("memory.limit_in_bytes", "memory.max"))
# Removed when R exits, however it exits (the cgroup is empty by then:
# each fit's process has ended).
invisible(reg.finalizer(environment(), function(e) {
  if (owned_dir) unlink(dir, recursive = TRUE)
  system2("rmdir", cg)
}, onexit = TRUE))

read_number <- function(path) {
  if (!file.exists(path)) return(NA)
  as.numeric(readLines(path, warn = FALSE)[1])
}
cap_reached <- function() {
  if (parent$v2) {
    ev <- readLines(file.path(cg, "memory.events"))
    as.numeric(sub("^max ", "", grep("^max ", ev, value = TRUE)))
  } else read_number(file.path(cg, "memory.failcnt"))
}

# Runs `code` (R source text) in a fresh Rscript inside the capped cgroup;
# the child prints one line "RESULT <seconds> <scans> <VmHWM kB>". Before
# each run the cgroup's page cache is dropped and its counters reset.
run_capped <- function(what, code, files = character()) {
  drop_cache(files)
  if (!parent$v2) {
    cat("0", file = file.path(cg, "memory.max_usage_in_bytes"))
    cat("0", file = file.path(cg, "memory.failcnt"))
    try(cat("0", file = file.path(cg, "memory.force_empty")), silent = TRUE)
  }
  before <- cap_reached()
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "suppressPackageStartupMessages({library(kovra); library(bigmemory)})",
    "hwm <- function() as.numeric(sub('^[^0-9]*([0-9]+).*$', '\\\\1',",
    "  grep('^VmHWM:', readLines('/proc/self/status'), value = TRUE)))",
    code,
    # What the fit read from the disk (the page cache was dropped before).
    "io <- readLines('/proc/self/io')",
    "cat('NOTE read from disk', format(as.numeric(sub('^read_bytes: ', '', grep('^read_bytes', io, value = TRUE))) / 2^30, digits = 3), 'GB\\n')"),
    script)
  out <- system2("sh", c("-c", shQuote(sprintf(
    "echo $$ > %s && exec Rscript %s", file.path(cg, "cgroup.procs"),
    script))), stdout = TRUE, stderr = TRUE)
  res <- grep("^RESULT ", out, value = TRUE)
  if (!length(res)) {
    cat(sprintf("%-46s failed:\n", what))
    cat(tail(out, 5), sep = "\n")
    return(invisible(NULL))
  }
  f <- suppressWarnings(as.numeric(strsplit(res, " ")[[1]][-1]))
  peak <- read_number(cg_file("memory.max_usage_in_bytes", "memory.peak"))
  row <- data.frame(fit = what, seconds = round(f[1], 1), scans = f[2],
                    vmhwm_mb = round(f[3] / 1024),
                    cgroup_peak_mb = round(peak / 2^20),
                    cap_reached = cap_reached() - before)
  cat(sprintf("%-46s %8.1f s  scans %4s  VmHWM %5.0f MB  cgroup peak %5.0f MB  cap reached %s\n",
              what, row$seconds, format(row$scans), row$vmhwm_mb,
              row$cgroup_peak_mb, format(row$cap_reached)))
  extra <- grep("^NOTE ", out, value = TRUE)
  if (length(extra)) cat(sub("^NOTE ", "    ", extra), sep = "\n")
  rows[[length(rows) + 1L]] <<- row
  invisible(row)
}
rows <- list()

# The page cache of a file is charged to the cgroup that first read or
# wrote it: the files this process wrote would be charged to it, not to the
# capped fit, and would sit in memory outside the cap. Before each fit
# their clean pages are dropped (posix_fadvise DONTNEED, this file only),
# so that the fit reads them again, under its cap.
drop_cache <- function(files) {
  for (f in files[file.exists(files)]) {
    system2("python3", c("-c", shQuote(sprintf(paste0(
      "import os; fd = os.open('%s', os.O_RDONLY); os.fsync(fd); ",
      "os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED); os.close(fd)"),
      f))))
  }
}

cat(sprintf("Memory cap: %g MB (cgroup %s)\n", cap_mb, cg))
cat(sprintf("BLAS: %s\n", sessionInfo()$BLAS))
cat(sprintf("Date: %s\n\n", format(Sys.time(), tz = "UTC", usetz = TRUE)))

# ---- the big.matrix --------------------------------------------------------

if (!"bigmatrix" %in% skip) {
  desc <- file.path(dir, "x.desc")
  set.seed(1)
  beta <- c(seq(1, 0.2, length.out = 10), rep(0, p - 10))
  y <- numeric(n)
  t0 <- Sys.time()
  bx <- filebacked.big.matrix(n, p, type = "double", backingpath = dir,
                              backingfile = "x.bin",
                              descriptorfile = "x.desc")
  block <- 1e5
  for (start in seq(1, n, by = block)) {
    rows_at <- start:min(n, start + block - 1)
    m <- length(rows_at)
    common <- rnorm(m)
    xb <- matrix(rnorm(m * p), m, p) * sqrt(0.7) + common * sqrt(0.3)
    bx[rows_at, ] <- xb
    y[rows_at] <- drop(xb %*% beta) + rnorm(m)
  }
  flush(bx)
  rm(bx, xb)
  invisible(gc())
  saveRDS(list(y = y, foldid = sample(rep(1:10, length.out = n))),
          file.path(dir, "y.rds"))
  cat(sprintf("big.matrix: %g x %d doubles, %.2f GB on disk (%.1f times the cap), written in %.0f s\n",
              n, p, file.size(file.path(dir, "x.bin")) / 2^30,
              file.size(file.path(dir, "x.bin")) / 2^20 / cap_mb,
              as.numeric(Sys.time() - t0, units = "secs")))
  attach_code <- sprintf(paste0(
    "bx <- attach.big.matrix('%s'); d <- readRDS('%s'); ",
    "lam <- if (file.exists('%s')) readRDS('%s')"), desc,
    file.path(dir, "y.rds"), file.path(dir, "lambda.rds"),
    file.path(dir, "lambda.rds"))
  bin <- file.path(dir, "x.bin")
  if (!"kovra" %in% skip) run_capped("kovra(): path on the big.matrix", files = bin, c(attach_code,
    "t <- system.time(fit <- kovra(bx, d$y, nlambda = 50, progress = FALSE))[['elapsed']]",
    sprintf("saveRDS(fit$lambda, '%s')", file.path(dir, "lambda.rds")),
    sprintf("saveRDS(list(a0 = fit$a0, beta = fit$beta), '%s')",
            file.path(dir, "kovra.rds")),
    "cat('NOTE penalties', length(fit$lambda), ' all certified', all(fit$converged), '\\n')",
    "cat('RESULT', t, NA, hwm(), '\\n')"))
  if (!any(c("kovra", "cv") %in% skip)) run_capped("cv_kovra(): 10 folds on the big.matrix", files = bin, c(attach_code,
    "t <- system.time(cv <- cv_kovra(bx, d$y, foldid = d$foldid, nlambda = 50, progress = FALSE))[['elapsed']]",
    "cat('NOTE lambda.min', cv$lambda.min, '\\n')",
    "cat('RESULT', t, NA, hwm(), '\\n')"))
  if (!"biglasso" %in% skip && requireNamespace("biglasso", quietly = TRUE)) {
    run_capped("biglasso(): same penalties, eps = 1e-7", files = bin, c(attach_code,
      "suppressPackageStartupMessages(library(biglasso))",
      "a <- list(bx, d$y, penalty = 'lasso', eps = 1e-7); a$lambda <- lam",
      "t <- system.time(fit <- do.call(biglasso, a))[['elapsed']]",
      "cat('NOTE penalties', length(fit$lambda), '\n')",
      sprintf("saveRDS(list(a0 = fit$beta[1, ], beta = fit$beta[-1, ]), '%s')",
              file.path(dir, "biglasso.rds")),
      "cat('RESULT', t, NA, hwm(), '\\n')"))
    if (!"cv" %in% skip) run_capped("cv.biglasso(): 10 folds, same penalties", files = bin, c(attach_code,
      "suppressPackageStartupMessages(library(biglasso))",
      "a <- list(bx, d$y, penalty = 'lasso', eps = 1e-7, cv.ind = d$foldid, nfolds = 10); a$lambda <- lam",
      "t <- system.time(cv <- do.call(cv.biglasso, a))[['elapsed']]",
      "cat('NOTE lambda.min', cv$lambda.min, '\\n')",
      "cat('RESULT', t, NA, hwm(), '\\n')"))
    # The objectives, (1/2n) RSS + lambda sum_j s_j |b_j| as kovra
    # standardises (sd with divisor n), of both at every penalty, from one
    # pass over the file in row blocks (also under the cap).
    if (!"kovra" %in% skip) run_capped("objectives of both, one pass over the file", files = bin, c(attach_code,
      sprintf("k <- readRDS('%s'); b <- readRDS('%s')",
              file.path(dir, "kovra.rds"), file.path(dir, "biglasso.rds")),
      "B <- cbind(as.matrix(k$beta), as.matrix(b$beta)); A <- c(k$a0, b$a0)",
      "n <- nrow(bx); rss <- 0; s1 <- 0; s2 <- 0; t0 <- proc.time()[['elapsed']]",
      "for (st in seq(1, n, by = 2e4)) { i <- st:min(n, st + 2e4 - 1); xb <- bx[i, ]",
      "  r <- d$y[i] - xb %*% B - rep(A, each = length(i)); rss <- rss + colSums(r^2)",
      "  s1 <- s1 + colSums(xb); s2 <- s2 + colSums(xb^2) }",
      "sd <- sqrt(s2 / n - (s1 / n)^2); L <- length(lam)",
      "obj <- rss / (2 * n) + rep(lam, 2) * colSums(abs(B) * sd)",
      "ko <- obj[1:L]; bo <- obj[L + 1:L]; best <- pmin(ko, bo)",
      "cat('NOTE largest (objective - best) / best: kovra', format(max((ko - best) / best), digits = 3), ' biglasso', format(max((bo - best) / best), digits = 3), '\\n')",
      "cat('RESULT', proc.time()[['elapsed']] - t0, NA, hwm(), '\\n')"))
  }
  # bigstatsr reads the same file in place: a big.matrix of doubles and a
  # filebacked big matrix (FBM) store the same column-major doubles.
  if (!any(c("bigstatsr", "cv") %in% skip) &&
      requireNamespace("bigstatsr", quietly = TRUE)) {
    fbm <- file.path(dir, "fbm")
    file.symlink(bin, paste0(fbm, ".bk"))
    run_capped("bigstatsr::big_spLinReg(): 10 folds (CMSA)", files = bin, c(attach_code,
      "suppressPackageStartupMessages(library(bigstatsr))",
      sprintf("X <- FBM(nrow(bx), ncol(bx), backingfile = '%s', create_bk = FALSE, is_read_only = TRUE)", fbm),
      "t <- system.time(m <- big_spLinReg(X, d$y, ind.sets = d$foldid, K = 10, ncores = 1))[['elapsed']]",
      "cat('NOTE its own penalties, each fold stopped early on its held-out rows; models', length(m[[1]]), '\\n')",
      "cat('RESULT', t, NA, hwm(), '\\n')"))
    unlink(paste0(fbm, ".bk"))
  }
  unlink(file.path(dir, c("x.bin", "x.desc")))
}

# ---- the database table -------------------------------------------------------

if (!"database" %in% skip) {
  db <- file.path(dir, "big.sqlite")
  con <- DBI::dbConnect(RSQLite::SQLite(), db)
  set.seed(2)
  beta <- c(seq(2, 0.5, length.out = 10), rep(0, db_cols - 10))
  t0 <- Sys.time()
  for (start in seq(1, db_rows, by = 1e5)) {
    m <- min(1e5, db_rows - start + 1)
    x <- matrix(rnorm(m * db_cols), m, db_cols,
                dimnames = list(NULL, sprintf("x%03d", seq_len(db_cols))))
    y <- drop(x %*% beta) + rnorm(m)
    DBI::dbWriteTable(con, "big", data.frame(x, y = y,
                                             fold = sample.int(10L, m, TRUE)),
                      append = start > 1)
  }
  DBI::dbDisconnect(con)
  rm(x)
  cat(sprintf("\nSQLite table: %g rows x %d predictors (%.2g cells), %.2f GB, written in %.0f s\n",
              db_rows, db_cols, db_rows * db_cols, file.size(db) / 2^30,
              as.numeric(Sys.time() - t0, units = "secs")))
  open_code <- sprintf(paste0(
    "con <- DBI::dbConnect(RSQLite::SQLite(), '%s'); ",
    "big <- dplyr::tbl(con, 'big')"), db)
  run_capped("kovra(): path on the table (stream)", files = db, c(open_code,
    "t <- system.time(fit <- kovra(dplyr::select(big, -fold), 'y', progress = FALSE))[['elapsed']]",
    "cat('RESULT', t, fit$database$scans, hwm(), '\\n')"))
  run_capped("cv_kovra(): 10 folds from 'fold' (stream)", files = db, c(open_code,
    "t <- system.time(cv <- cv_kovra(big, 'y', foldid = 'fold', progress = FALSE))[['elapsed']]",
    "cat('RESULT', t, cv$database$scans, hwm(), '\\n')"))
  unlink(db)
}

cat("\n")
print(do.call(rbind, rows), row.names = FALSE)
