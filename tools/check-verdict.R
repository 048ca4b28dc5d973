# check-verdict.R LOG: the verdict of tools/test-check.sh on the
# 00check.log of an R CMD check --as-cran. Prints the check's Status line
# and every finding that fails the run, and exits with status 1 when
#  - the log has no Status line (the check did not finish), or
#  - any check gave a WARNING or an ERROR (compiler warnings among them), or
#  - any check gave a NOTE other than the CRAN-incoming one that only names
#    the maintainer of a new submission (which every first submission gets).

log_file <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(log_file) || !file.exists(log_file)) {
  cat("R CMD check: no check log", if (!is.na(log_file)) log_file, "\n")
  quit(status = 1)
}
lines <- readLines(log_file, warn = FALSE, encoding = "UTF-8")
status <- grep("^Status: ", lines, value = TRUE)
if (length(status) == 0L) {
  cat("R CMD check did not finish; the end of its log:\n")
  writeLines(utils::tail(lines, 30L))
  quit(status = 1)
}

# One block per check: its "* checking ..." line and the lines below it,
# up to the summary at the end.
lines <- lines[seq_len(grep("^(\\* DONE|Status: )", lines)[1L] - 1L)]
starts <- grep("^\\* ", lines)
ends <- c(starts[-1L] - 1L, length(lines))
blocks <- Map(function(a, b) lines[a:b], starts, ends)
outcome <- function(block) {
  found <- regmatches(block, regexpr("(NOTE|WARNING|ERROR)$", block))
  if (length(found)) found[1L] else "OK"
}
# The lines the incoming NOTE may hold when it only names a new maintainer.
maintainer_only <- function(block) {
  body <- trimws(block[-1L], which = "right")
  body <- body[nzchar(body)]
  allowed <- grepl(paste0("^(Maintainer: .*|New submission|New maintainer:|",
                          "Old maintainer\\(s\\):|  .*<[^>]*@[^>]*>)$"), body)
  all(allowed)
}

failing <- list()
for (block in blocks) {
  result <- outcome(block)
  if (result == "OK") next
  accepted <- result == "NOTE" &&
    grepl("checking CRAN incoming feasibility", block[1L], fixed = TRUE) &&
    maintainer_only(block)
  if (!accepted) failing[[length(failing) + 1L]] <- block
}

cat(status, "\n", sep = "")
if (length(failing)) {
  cat("R CMD check --as-cran: these findings fail the check:\n")
  for (block in failing) writeLines(c(utils::head(block, 25L), ""))
  quit(status = 1)
}
cat("R CMD check --as-cran: accepted (no finding but the new-maintainer note)\n")
