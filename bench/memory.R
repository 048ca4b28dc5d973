# memory.R: peak memory of a one-shot fit and of a session load on a
# 10^4 x 10^3 problem (X is 80 MB), next to the size of X.
#
#   Rscript bench/memory.R [n] [p]
#
# Each measurement runs in a fresh R process, which makes X and y, resets the
# kernel's high-water mark of its resident memory (/proc/self/clear_refs),
# does one thing and reports how far the high-water mark (VmHWM) rose above
# the resident size it started from. The native routines are measured
# through .Call, which is the library alone; the exported R functions on top
# add whatever their argument checks allocate. Expected of the library: a
# one-shot fit reads X in place (about no copy), a session load keeps one
# copy of X. "net" subtracts what the child's own bookkeeping costs (the
# "nothing" row).
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 1) as.integer(args[1]) else 10000L
p <- if (length(args) >= 2) as.integer(args[2]) else 1000L

child <- sprintf('
suppressPackageStartupMessages(library(kovra))
K <- asNamespace("kovra")
status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\\\1", line))
}
set.seed(1)
X <- rnorm(%d * %d)
dim(X) <- c(%d, %d)            # no copy: X is the one vector rnorm made
y <- rnorm(%d)
invisible(gc())
reset <- tryCatch({ cat("5", file = "/proc/self/clear_refs"); TRUE },
                  error = function(e) FALSE, warning = function(w) FALSE)
start <- status_kb("VmRSS")
if (!reset) start <- status_kb("VmHWM")
what <- commandArgs(trailingOnly = TRUE)[1]
if (what == "fit via .Call") {
  fit <- .Call(K$`_kovra_lasso_fista_cpp`, X, y, 0.1, 5L, 1e-7)
} else if (what == "fit via lasso_fista()") {
  fit <- lasso_fista(X, y, 0.1, max_iter = 5L)
} else if (what == "load via .Call") {
  s <- .Call(K$`_kovra_session_create_cpp`)
  .Call(K$`_kovra_session_set_data_cpp`, s, X, y)
} else if (what == "load via session_set_data()") {
  s <- session_create()
  session_set_data(s, X, y)
}
cat((status_kb("VmHWM") - start) / 1024, reset, "\\n")
', n, p, n, p, n)

script <- tempfile(fileext = ".R")
writeLines(child, script)
rscript <- file.path(R.home("bin"), "Rscript")
x_mb <- 8 * n * p / 2^20
cases <- c("nothing", "fit via .Call", "load via .Call",
           "fit via lasso_fista()", "load via session_set_data()")
cat(sprintf("X: %d x %d doubles = %.1f MB\n\n", n, p, x_mb))
cat(sprintf("%-30s %12s %12s %12s\n", "", "peak (MB)", "net (MB)",
            "copies of X"))
baseline <- NA
for (case in cases) {
  out <- system2(rscript, c("--vanilla", shQuote(script), shQuote(case)),
                 stdout = TRUE)
  fields <- strsplit(tail(out, 1), " ")[[1]]
  peak <- as.numeric(fields[1])
  if (is.na(baseline)) baseline <- peak
  net <- peak - baseline
  cat(sprintf("%-30s %12.1f %12.1f %12.2f%s\n", case, peak, net, net / x_mb,
              if (identical(fields[2], "TRUE")) "" else "  (no reset: upper bound)"))
}
unlink(script)
