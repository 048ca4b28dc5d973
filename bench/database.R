# database.R: kovra() and cv_kovra() on a SQLite table of 10^6 rows and 100
# predictors (10^8 cells, about 0.9 GB on disk), against the same data
# fitted in memory.
#
#   Rscript bench/database.R [rows] [predictors] [--no-memory]
#
# Needs an installed kovra, DBI, RSQLite, dplyr and dbplyr. The table is
# written in chunks into a temporary file, so R never holds it whole. Each
# phase resets the kernel's high-water mark of resident memory
# (/proc/self/clear_refs) and reports how far it rose (VmHWM): what the
# phase itself needed, next to the 0.8 GB that the predictors take as a
# matrix. The aggregate method (one SQL query of sums) is timed on a slice
# of the rows: SQLite's interpreter makes it much slower than streaming,
# which is why SQLite streams by default. About 5 minutes on 2 cores.
args <- commandArgs(trailingOnly = TRUE)
flags <- grepl("^--", args)
sizes <- as.numeric(args[!flags])
n <- if (length(sizes) >= 1L) sizes[1L] else 1e6
p <- if (length(sizes) >= 2L) sizes[2L] else 100
in_memory <- !"--no-memory" %in% args

suppressPackageStartupMessages({
  library(kovra)
  library(DBI)
})

status_kb <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"),
               value = TRUE)
  as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", line))
}
reset_peak <- function() {
  invisible(gc())
  ok <- tryCatch({
    cat("5", file = "/proc/self/clear_refs")
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
  if (ok) status_kb("VmRSS") else status_kb("VmHWM")
}
rows <- list()
measure <- function(what, expr, scans = function(value) NA) {
  start <- reset_peak()
  time <- system.time(value <- force(expr))[["elapsed"]]
  peak <- status_kb("VmHWM")
  rows[[length(rows) + 1L]] <<- data.frame(
    phase = what, seconds = round(time, 1), scans = scans(value),
    peak_rise_mb = round((peak - start) / 1024), peak_mb = round(peak / 1024))
  cat(sprintf("%-44s %7.1f s  scans %2s  peak +%5.0f MB (VmHWM %5.0f MB)\n",
              what, time, format(scans(value)), (peak - start) / 1024,
              peak / 1024))
  value
}
scans_of <- function(value) value$database$scans

file <- tempfile(fileext = ".sqlite")
on.exit(unlink(file), add = TRUE)
con <- dbConnect(RSQLite::SQLite(), file)
beta <- c(seq(2, 0.5, length.out = 10), rep(0, p - 10))
chunk <- 1e5
cat(sprintf("Table: %g rows x %g predictors (+ y, fold) in %s\n", n, p, file))
invisible(measure("write the table (chunks of 1e5 rows)", {
  set.seed(1)
  for (start in seq(1, n, by = chunk)) {
    m <- min(chunk, n - start + 1)
    x <- matrix(rnorm(m * p), m, p,
                dimnames = list(NULL, sprintf("x%03d", seq_len(p))))
    # A column whose mean dwarfs its spread.
    x[, 2] <- x[, 2] + 1e6
    y <- drop(x %*% beta) - 2e6 + rnorm(m)
    dbWriteTable(con, "big", data.frame(x, y = y,
                                        fold = sample.int(10L, m, TRUE)),
                 append = start > 1)
  }
  NULL
}))
cat(sprintf("SQLite file: %.0f MB\n", file.size(file) / 2^20))

# Load the packages the fits use before anything is timed.
big <- dplyr::tbl(con, "big")
invisible(kovra(as.matrix(mtcars[-1]), mtcars$mpg))
predictors <- dplyr::select(big, -fold)
options(kovra.database_method = "stream")
fit <- measure("kovra(): path, stream", kovra(predictors, "y"), scans_of)
cv <- measure("cv_kovra(): 10 folds from 'fold', stream",
              cv_kovra(big, "y", foldid = "fold"), scans_of)
set.seed(2)
cv2 <- measure("cv_kovra(): 10 folds drawn in R, stream",
               cv_kovra(predictors, "y", nfolds = 10), scans_of)

# About 2.3% of the rows.
sub <- dplyr::filter(predictors, x001 > 2)
rows_in_slice <- dplyr::pull(dplyr::count(sub), n)
for (method in c("stream", "aggregate")) {
  options(kovra.database_method = method)
  slice_fit <- measure(sprintf("kovra(): %s on a slice of %d rows",
                               method, as.integer(rows_in_slice)),
                       kovra(sub, "y"), scans_of)
}

if (in_memory) {
  options(kovra.database_method = "stream")
  data <- measure("read the table into memory", {
    d <- dbReadTable(con, "big")
    list(x = as.matrix(d[sprintf("x%03d", seq_len(p))]), y = d$y,
         fold = d$fold)
  })
  mem <- measure("kovra(): path in memory", kovra(data$x, data$y))
  mem_cv <- measure("cv_kovra(): 10 folds in memory",
                    cv_kovra(data$x, data$y, foldid = data$fold))
  cat(sprintf(paste0(
    "\nDatabase against memory: largest difference of lambda %.2g ",
    "(relative), of beta %.2g, of dev.ratio %.2g; cvm %.2g (relative); ",
    "same lambda.min: %s\n"),
    max(abs(fit$lambda / mem$lambda - 1)),
    max(abs(fit$beta - mem$beta)), max(abs(fit$dev.ratio - mem$dev.ratio)),
    max(abs(cv$cvm / mem_cv$cvm - 1)),
    isTRUE(all.equal(cv$lambda.min, mem_cv$lambda.min))))
}
dbDisconnect(con)
cat("\n")
print(do.call(rbind, rows), row.names = FALSE)
