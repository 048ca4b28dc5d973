# gctorture.R COUNTS [ROUNDS]: the session-handle paths (create, load, fit,
# destroy, drop and collect, serialize and restore) and the one-shot fit
# with the garbage collector running at every allocation. An R object the
# native code forgot to protect is then collected while still in use and its
# memory handed to the next allocation, so the run either crashes or returns
# something other than the run without torture. Writes "PASSED FAILED".
#
# The JIT is off (R_ENABLE_JIT=0 from the caller, and here): compiling the
# closures under torture would take most of the time and hide nothing.
args <- commandArgs(trailingOnly = TRUE)
counts_file <- args[1]
rounds <- if (length(args) > 1) as.integer(args[2]) else 3L
invisible(compiler::enableJIT(0))
suppressPackageStartupMessages(library(kovra))
source("tools/hardening/workload.R")

reference <- kovra_workload()
passed <- 0L
failed <- 0L
for (round in seq_len(rounds)) {
  start <- proc.time()[["elapsed"]]
  gctorture(TRUE)
  tortured <- kovra_workload()
  gctorture(FALSE)
  same <- identical(tortured, reference)
  cat(sprintf("round %d under gctorture: %s (%.0f s)\n", round,
              if (same) "identical to the run without" else "DIFFERENT",
              proc.time()[["elapsed"]] - start))
  if (same) {
    passed <- passed + 1L
  } else {
    failed <- failed + 1L
    for (name in names(reference)) {
      if (!identical(tortured[[name]], reference[[name]])) {
        cat("  differs:", name, "\n")
        cat("    without:", utils::capture.output(str(reference[[name]])), sep = "\n      ")
        cat("    with:   ", utils::capture.output(str(tortured[[name]])), sep = "\n      ")
      }
    }
  }
}
writeLines(sprintf("%d %d", passed, failed), counts_file)
quit(status = if (failed > 0) 1 else 0, save = "no")
