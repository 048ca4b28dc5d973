# database_glm.R: logistic regression on a SQLite table (10^5 rows and 20
# predictors by default), a path and a 10-fold cross-validation, against
# the same data fitted in memory; and one scan of the table three ways,
# the measurement behind streaming a GLM's Newton steps rather than
# aggregating them in SQL.
#
#   Rscript bench/database_glm.R [rows] [predictors]
#
# Needs an installed kovra, DBI, RSQLite, dplyr and dbplyr. Each phase
# reports its time, its scans of the table, its Newton steps and how far it
# raised the high-water mark of resident memory (VmHWM, reset through
# /proc/self/clear_refs before each phase). About 5 minutes on 2 cores.
args <- commandArgs(trailingOnly = TRUE)
sizes <- as.numeric(args)
n <- if (length(sizes) >= 1L) sizes[1L] else 1e5
p <- if (length(sizes) >= 2L) sizes[2L] else 20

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
measure <- function(what, expr) {
  start <- reset_peak()
  time <- system.time(value <- force(expr))[["elapsed"]]
  peak <- status_kb("VmHWM")
  db <- if (is.list(value)) value$database
  rows[[length(rows) + 1L]] <<- data.frame(
    phase = what, seconds = round(time, 2),
    scans = if (is.null(db$scans)) NA else db$scans,
    newton = if (is.null(db$newton)) NA else db$newton,
    peak_rise_mb = round((peak - start) / 1024))
  cat(sprintf("%-48s %8.2f s  scans %4s  Newton steps %4s  peak +%4.0f MB\n",
              what, time, format(db$scans), format(db$newton),
              (peak - start) / 1024))
  value
}

file <- tempfile(fileext = ".sqlite")
on.exit(unlink(file), add = TRUE)
con <- dbConnect(RSQLite::SQLite(), file)
set.seed(1)
x <- matrix(rnorm(n * p), n, p,
            dimnames = list(NULL, sprintf("x%03d", seq_len(p))))
beta <- c(seq(1, 0.2, length.out = min(8, p)), rep(0, max(p - 8, 0)))
y <- rbinom(n, 1, plogis(drop(x %*% beta) - 0.5))
fold <- sample.int(10L, n, TRUE)
dbWriteTable(con, "logit", data.frame(x, y = y, fold = fold))
cat(sprintf("Table: %g rows x %g predictors (+ y, fold), SQLite file %.0f MB\n",
            n, p, file.size(file) / 2^20))
cat(sprintf("BLAS: %s\n\n", sessionInfo()$BLAS))
table <- dplyr::tbl(con, "logit")
predictors <- dplyr::select(table, -fold)
invisible(kovra(as.matrix(mtcars[-9]), mtcars$am, family = "binomial"))

fit <- measure("kovra(): binomial path, table",
               kovra(predictors, "y", family = "binomial"))
mem <- measure("kovra(): binomial path, memory",
               kovra(x, y, family = "binomial"))
cv <- measure("cv_kovra(): 10 folds from 'fold', table",
              cv_kovra(table, "y", family = "binomial", foldid = "fold"))
mem_cv <- measure("cv_kovra(): 10 folds, memory",
                  cv_kovra(x, y, family = "binomial", foldid = fold))
cat(sprintf(paste0(
  "\nTable against memory: %d and %d penalties, largest relative difference ",
  "of the objectives %.2g (thresh 1e-7), of cvm %.2g; all certified: %s; ",
  "same lambda.min: %s\n"),
  length(fit$lambda), length(mem$lambda),
  max(abs(fit$objective / mem$objective - 1)),
  max(abs(cv$cvm / mem_cv$cvm - 1)), all(fit$converged),
  isTRUE(all.equal(cv$lambda.min, mem_cv$lambda.min))))
cat(sprintf("Newton steps per penalty (path): %.2f\n",
            fit$database$newton / length(fit$lambda)))

# One scan three ways. A GLM's Newton step needs the weighted
# cross-products of the columns at the current point: streamed, that is
# what one step of the path costs; aggregated in SQL, it is the gaussian
# family's query of p(p+1)/2 sums (timed here with the gaussian
# statistics, which lack the EXP and LN a GLM step would add per row).
cat("\nOne scan of the table:\n")
options(kovra.database_method = "stream")
one <- measure("stream the rows once (kovra_gaussian, stream)",
               kovra(predictors, "y", nlambda = 2))
options(kovra.database_method = "aggregate")
agg <- measure("aggregate sums in SQL (kovra_gaussian, aggregate)",
               kovra(predictors, "y", nlambda = 2))
options(kovra.database_method = NULL)
steps <- measure("a binomial path of 3 penalties (streamed steps)",
                 kovra(predictors, "y", family = "binomial", nlambda = 3))
dbDisconnect(con)
cat("\n")
print(do.call(rbind, rows), row.names = FALSE)
