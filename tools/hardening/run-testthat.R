# run-testthat.R COUNTS [FILE ...]: runs the testthat suite (or only the
# named files of tests/testthat) against the kovra found first on
# .libPaths(), and writes "PASSED FAILED" to COUNTS. A failed expectation and
# an error inside a test both count as failed. Exits 1 when anything failed.
args <- commandArgs(trailingOnly = TRUE)
counts_file <- args[1]
files <- args[-1]

suppressPackageStartupMessages(library(testthat))
library(kovra)
cat("kovra from", dirname(system.file(package = "kovra")), "\n")

test_path <- "tests/testthat"
filter <- NULL
if (length(files) > 0) {
  topics <- sub("^test-?", "", sub("\\.[rR]$", "", basename(files)))
  filter <- paste0("^(", paste(topics, collapse = "|"), ")$")
}
results <- testthat::test_dir(test_path, filter = filter, package = "kovra",
                              load_package = "installed",
                              reporter = testthat::SummaryReporter$new(
                                show_praise = FALSE),
                              stop_on_failure = FALSE,
                              stop_on_warning = FALSE)
df <- as.data.frame(results)
passed <- sum(df$passed)
failed <- sum(df$failed) + sum(df$error)
cat(sprintf("testthat: %d passed, %d failed, %d skipped\n", passed, failed,
            sum(df$skipped)))
writeLines(sprintf("%d %d", passed, failed), counts_file)
quit(status = if (failed > 0) 1 else 0, save = "no")
