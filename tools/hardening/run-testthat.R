# run-testthat.R COUNTS [FILE ...]: runs the testthat suite (or only the
# named files of tests/testthat) against the kovra found first on
# .libPaths(), and writes "PASSED FAILED" to COUNTS. A failed expectation and
# an error inside a test both count as failed. Exits 1 when anything failed.
# valgrind-run.R sources this file for run_suite() alone.
run_suite <- function(files = character()) {
  suppressPackageStartupMessages(library(testthat))
  library(kovra)
  cat("kovra from", dirname(system.file(package = "kovra")), "\n")
  filter <- NULL
  if (length(files) > 0) {
    topics <- sub("^test[-_]?", "", sub("\\.[rR]$", "", basename(files)))
    filter <- paste0("^(", paste(topics, collapse = "|"), ")$")
  }
  results <- testthat::test_dir("tests/testthat", filter = filter,
                                package = "kovra", load_package = "installed",
                                reporter = testthat::SummaryReporter$new(
                                  show_praise = FALSE),
                                stop_on_failure = FALSE,
                                stop_on_warning = FALSE)
  df <- as.data.frame(results)
  counts <- c(passed = sum(df$passed), failed = sum(df$failed) + sum(df$error))
  cat(sprintf("testthat: %d passed, %d failed, %d skipped\n", counts[[1]],
              counts[[2]], sum(df$skipped)))
  counts
}

if (sys.nframe() == 0L) {
  # Under AddressSanitizer, leaks are looked for in this process only (its
  # own options were read at start-up): the processes the tests start, such
  # as the shell and sed of R's start-up script, never free their memory.
  asan <- Sys.getenv("ASAN_OPTIONS")
  if (nzchar(asan)) {
    Sys.setenv(ASAN_OPTIONS = gsub("detect_leaks=1", "detect_leaks=0", asan))
  }
  args <- commandArgs(trailingOnly = TRUE)
  counts <- run_suite(args[-1])
  writeLines(sprintf("%d %d", counts[[1]], counts[[2]]), args[1])
  quit(status = if (counts[[2]] > 0) 1 else 0, save = "no")
}
