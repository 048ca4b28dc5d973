# kovra's benchmark: prints one table per question (see bench/README.md).
#
#   Rscript bench/run.R [--quick] [--tables=iteration,fixed,warm,peers]
#                       [--out=DIR] [--peers-budget=SECONDS] [--blas=NAME]
#
# --quick runs small sizes only (for working on the benchmark itself);
# --blas names the BLAS the caller selected, and the run stops if R did not
# load it. Usually started by `make bench` (mk/bench.mk, bench/run.sh).

started <- Sys.time()
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  hit <- grep(sprintf("^--%s(=|$)", name), args, value = TRUE)
  if (!length(hit)) return(default)
  value <- sub(sprintf("^--%s=?", name), "", hit[1])
  if (value == "") TRUE else value
}
quick <- isTRUE(option("quick", FALSE))
tables <- strsplit(option("tables", "iteration,fixed,warm,peers"), ",")[[1]]
out_dir <- option("out", file.path(tempdir(), "kovra-bench"))
# The peers table adapts to the time left: its FISTA runs share what remains
# of --total-budget (seconds for the whole run, 13 minutes by default) after
# the other tables, less a margin for its own glmnet and bookkeeping work;
# --peers-budget sets that share directly (a long run gets further).
total_budget <- as.numeric(option("total-budget", if (quick) 300 else 780))
peers_budget <- option("peers-budget", NA)
blas_wanted <- option("blas", "default")

file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
bench_dir <- normalizePath(dirname(sub("^--file=", "", file_arg[1])))
for (f in c("common.R", "fista_plain.R", "iteration.R", "fixed_costs.R",
            "warm_start.R", "peers.R")) {
  source(file.path(bench_dir, f))
}
dir.create(out_dir, recursive = TRUE, showWarnings = FALSE)
out_dir <- normalizePath(out_dir)

# An install running in parallel removes the package for a moment: retry.
for (attempt in 1:30) {
  loaded <- suppressPackageStartupMessages(
    requireNamespace("kovra", quietly = TRUE))
  if (loaded) break
  Sys.sleep(10)
}
suppressPackageStartupMessages({
  library(kovra)
  library(glmnet)
})
# Load every object of the namespace now: another install of the package
# during a long run must not pull its lazy-load database from under us.
invisible(eapply(asNamespace("kovra"), force, all.names = TRUE))

# ---- what this run measures on ------------------------------------------
blas <- extSoftVersion()[["BLAS"]]
lapack <- La_library()
if (blas_wanted == "openblas" && !grepl("openblas", blas, ignore.case = TRUE)) {
  stop("OpenBLAS was requested but R loaded ", blas, call. = FALSE)
}
cpu <- tryCatch({
  lines <- readLines("/proc/cpuinfo")
  sub(".*: ", "", grep("^model name", lines, value = TRUE)[1])
}, error = function(e) "unknown")
cat("kovra benchmark,", format(started, "%Y-%m-%d %H:%M %Z"), "\n")
cat(sprintf("R %s; kovra %s; glmnet %s; bench %s\n",
            getRversion(), packageVersion("kovra"), packageVersion("glmnet"),
            packageVersion("bench")))
cat("sessionInfo() BLAS:  ", sessionInfo()$BLAS, "\n", sep = "")
cat("extSoftVersion() BLAS: ", blas, "\n", sep = "")
cat("LAPACK: ", lapack, "\n", sep = "")
if (grepl("openblas", blas, ignore.case = TRUE)) {
  cat("OpenBLAS threads: ", Sys.getenv("OPENBLAS_NUM_THREADS",
                                       "unset (one per core)"), "\n", sep = "")
}
cat(sprintf("CPU: %s, %d cores; load average at start: %s\n", cpu,
            parallel::detectCores(),
            tryCatch(paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3],
                           collapse = " "), error = function(e) "unknown")))
if (quick) cat("QUICK RUN: small sizes only\n")

h <- load_harness(file.path(out_dir, "harness"))

if ("iteration" %in% tables) iteration_table(h, quick, out_dir)
if ("fixed" %in% tables) fixed_costs_table(h, quick, out_dir)
if ("warm" %in% tables) warm_start_table(h, out_dir)
if ("peers" %in% tables) {
  if (is.na(peers_budget)) {
    elapsed <- as.numeric(difftime(Sys.time(), started, units = "secs"))
    peers_budget <- max(120, total_budget - elapsed - 120)
  }
  peers_table(h, as.numeric(peers_budget), quick, out_dir)
}

cat(sprintf("\nfinished in %.1f minutes; tables also in %s\n",
            as.numeric(difftime(Sys.time(), started, units = "mins")), out_dir))
