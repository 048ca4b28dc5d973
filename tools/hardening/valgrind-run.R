# valgrind-run.R COUNTS [FILE ...]: what valgrind.sh runs inside valgrind.
# The workload of every native entry point and session path, and the path
# engine through kovra() and cv_kovra(), first (each twice,
# so that a result computed from memory that was never written has a chance
# to differ), then the named testthat files. Writes "PASSED FAILED", the
# workload counting as one test.
args <- commandArgs(trailingOnly = TRUE)
suppressPackageStartupMessages(library(kovra))
source("tools/hardening/workload.R")
workload_ok <- identical(kovra_workload(), kovra_workload()) &&
  identical(kovra_engine_workload(), kovra_engine_workload())
cat("workload:", if (workload_ok) "two identical runs" else "RUNS DIFFER", "\n")
source("tools/hardening/run-testthat.R")
counts <- if (length(args) > 1) run_suite(args[-1]) else c(0, 0)
counts <- counts + if (workload_ok) c(1, 0) else c(0, 1)
writeLines(sprintf("%d %d", counts[[1]], counts[[2]]), args[1])
quit(status = if (counts[[2]] > 0) 1 else 0, save = "no")
