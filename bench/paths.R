# Paths against peers: kovra's lasso path next to glmnet, ncvreg and
# biglasso on the same penalties, with time, accuracy and peak memory (see
# bench/README.md, "Paths against peers").
#
#   Rscript bench/paths.R [--quick] [--out=DIR] [--blas=NAME]
#                         [--rows=1,2,...] [--cell-limit=SECONDS]
#                         [--no-memory]
#
# --quick     small sizes, for work on the benchmark itself (about 5 minutes)
# --rows      run some rows only (their numbers in the printed table; a row
#             keeps its number in quick runs)
# --cell-limit  elapsed seconds one run of a method may take before it is
#             stopped and shown as n/a (default 60; see time_best())
# --no-memory skip the child processes that measure peak memory
# --blas      the BLAS the caller selected; the run stops if R loaded another
#
# Usually started by `make bench-paths` (mk/bench-paths.mk, bench/run.sh).

started <- Sys.time()
options(width = 150)
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  hit <- grep(sprintf("^--%s(=|$)", name), args, value = TRUE)
  if (!length(hit)) return(default)
  value <- sub(sprintf("^--%s=?", name), "", hit[1])
  if (value == "") TRUE else value
}
quick <- isTRUE(option("quick", FALSE))
out_dir <- option("out", file.path(tempdir(), "kovra-bench"))
blas_wanted <- option("blas", "default")
cell_limit <- as.numeric(option("cell-limit", 60))
measure_memory <- !isTRUE(option("no-memory", FALSE))
rows_wanted <- option("rows", NA)

file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
bench_dir <- normalizePath(dirname(sub("^--file=", "", file_arg[1])))
source(file.path(bench_dir, "paths_problems.R"))
source(file.path(bench_dir, "paths_methods.R"))
dir.create(out_dir, recursive = TRUE, showWarnings = FALSE)
out_dir <- normalizePath(out_dir)

# An install running in parallel removes the package for a moment: retry.
for (attempt in 1:30) {
  if (suppressPackageStartupMessages(requireNamespace("kovra", quietly = TRUE)))
    break
  Sys.sleep(10)
}
suppressPackageStartupMessages({
  library(Matrix)
  library(kovra)
  library(glmnet)
})
invisible(eapply(asNamespace("kovra"), force, all.names = TRUE))
peers_available <- c(
  ncvreg = requireNamespace("ncvreg", quietly = TRUE),
  biglasso = requireNamespace("biglasso", quietly = TRUE) &&
    requireNamespace("bigmemory", quietly = TRUE))

# ---- what this run measures on ------------------------------------------
blas <- extSoftVersion()[["BLAS"]]
if (blas_wanted == "openblas" && !grepl("openblas", blas, ignore.case = TRUE)) {
  stop("OpenBLAS was requested but R loaded ", blas, call. = FALSE)
}
version_of <- function(pkg) {
  tryCatch(as.character(utils::packageVersion(pkg)),
           error = function(e) "not installed")
}
cpu <- tryCatch({
  lines <- readLines("/proc/cpuinfo")
  sub(".*: ", "", grep("^model name", lines, value = TRUE)[1])
}, error = function(e) "unknown")
run_date <- format(started, "%Y-%m-%d %H:%M %Z")
cat("kovra benchmark: paths against peers,", run_date, "\n")
cat(sprintf("R %s; kovra %s (%s interface); glmnet %s; ncvreg %s; biglasso %s\n",
            getRversion(), version_of("kovra"), kovra_interface(),
            version_of("glmnet"), version_of("ncvreg"), version_of("biglasso")))
cat("sessionInfo() BLAS:  ", sessionInfo()$BLAS, "\n", sep = "")
cat("extSoftVersion() BLAS: ", blas, "\n", sep = "")
cat("La_library(): ", La_library(), "\n", sep = "")
if (grepl("openblas", blas, ignore.case = TRUE)) {
  cat("OpenBLAS threads: ", Sys.getenv("OPENBLAS_NUM_THREADS",
                                       "unset (one per core)"), "\n", sep = "")
}
cat(sprintf("CPU: %s, %d cores; load average at start: %s\n", cpu,
            parallel::detectCores(),
            tryCatch(paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3],
                           collapse = " "), error = function(e) "unknown")))
if (quick) cat("QUICK RUN: small sizes only\n")
cat(strwrap(paste(
  "Every method fits the same 100 penalties (glmnet's default sequence for",
  "the data) with standardize = TRUE and an intercept. gap: the worst over",
  "the path of (F - F*) / F*, F glmnet's objective on the original scale,",
  "F* the lowest any run reached at that penalty (the reference is glmnet at",
  "thresh 1e-14, not timed). seconds: elapsed, best of 1-3 runs; a run",
  sprintf("is stopped after %.0f s (n/a).", cell_limit),
  "vs_matched: seconds / those of glmnet at the loosest thresh reaching a",
  "gap of 1e-6. peak_x: peak memory of one fit in a fresh R process above",
  "its inputs, / the size of x (kovra's target: 1.6 or less)."),
  width = 78), sep = "\n")

# ---- one row of the table ----------------------------------------------------

fmt_gap <- function(g) ifelse(is.finite(g), sprintf("%.1e", pmax(g, 0)), "Inf")
fmt_num <- function(x, digits = 3) {
  ifelse(is.na(x), "", formatC(x, format = "f", digits = digits))
}
short_error <- function(e) {
  msg <- gsub("\\s+", " ", conditionMessage(e))
  if (grepl("elapsed time limit", msg)) {
    msg <- sprintf("stopped after the cell limit of %.0f s", cell_limit)
  }
  if (nchar(msg) > 70) msg <- paste0(substr(msg, 1, 67), "...")
  msg
}

run_problem <- function(index, prob) {
  t0 <- now()
  data <- prob$make()
  x <- data$x
  y <- data$y
  label <- if (!is.null(data$label)) data$label else prob$label
  n <- nrow(x)
  p <- ncol(x)
  size_mb <- as.numeric(utils::object.size(x)) / 2^20
  family <- prob$family
  cat(sprintf("\n[%d] %s, %s, %d x %d (x: %.3g MB%s)\n", index, label, family,
              n, p, size_mb, if (methods::is(x, "sparseMatrix"))
                sprintf(", %.2f%% non-zero", 100 * Matrix::nnzero(x) / (n * p))
              else ""))
  lambda <- glmnet_default_lambda(x, y, family)
  objective <- objective_function(x, y, family)

  cells <- list()
  f_best <- rep(Inf, length(lambda))
  record <- function(method, setting, fit, seconds = NA, runs = NA,
                     error = NULL) {
    f <- if (is.null(fit)) rep(NA_real_, length(lambda))
         else objective(fit$a0, fit$beta, lambda)
    f_best <<- pmin(f_best, f, na.rm = TRUE)
    cells[[length(cells) + 1]] <<- list(
      method = method, setting = setting, seconds = seconds, runs = runs,
      f = f, certified = if (!is.null(fit$certified_gap)) fit$certified_gap
                         else NA_real_,
      note = if (!is.null(error)) paste0("n/a (error: ", error, ")")
             else paste(unique(fit$note), collapse = "; "))
    invisible(f)
  }
  # Runs `f` (timed, or once when not) and returns list(result, seconds,
  # runs), or the error it raised. Every method but kovra runs in forked
  # copies of this process, so that the cell limit can stop native loops
  # that never check for interrupts (see time_best()); the untimed
  # reference gets five times the limit.
  measure <- function(f, timed = TRUE, fork = TRUE) {
    tryCatch({
      if (timed) time_best(f, cell_limit, fork = fork)
      else {
        r <- run_forked(f, 5 * cell_limit)
        r$value$note <- c(sprintf("not timed (one run: %.2f s)", r$seconds),
                          r$value$note)
        list(result = r$value, seconds = NA, runs = NA)
      }
    }, error = function(e) e)
  }
  attempt <- function(method, setting, f, timed = TRUE, fork = TRUE) {
    r <- measure(f, timed, fork)
    if (inherits(r, "error")) {
      record(method, setting, NULL, error = short_error(r))
      return(NULL)
    }
    record(method, setting, r$result, r$seconds, r$runs)
    r
  }

  reference <- attempt("glmnet reference", "thresh 1e-14, maxit 1e7",
                       function() glmnet_run(x, y, family, lambda,
                                             thresh = 1e-14, maxit = 1e7),
                       timed = FALSE)
  attempt("kovra", kovra_setting(), function() kovra_run(x, y, family, lambda),
          fork = FALSE)
  glmnet_default <- attempt("glmnet default", "thresh 1e-7", function()
    glmnet_run(x, y, family, lambda, thresh = 1e-7))
  # ncvreg and biglasso fit both families, on dense storage only
  dense <- !methods::is(x, "sparseMatrix")
  if (dense && peers_available[["ncvreg"]]) {
    attempt("ncvreg", "eps 1e-4 (default)", function()
      ncvreg_run(x, y, family, lambda))
  }
  if (dense && peers_available[["biglasso"]]) {
    convert <- now()
    xb <- bigmemory::as.big.matrix(x)
    convert <- now() - convert
    attempt("biglasso", "eps 1e-7 (default)", function() {
      fit <- biglasso_run(xb, y, family, lambda)
      fit$note <- c(sprintf("as.big.matrix(x) took %.2f s more", convert),
                    fit$note)
      fit
    })
    rm(xb)
  }

  # glmnet at matched accuracy: the loosest thresh in 1e-7, ..., 1e-14 whose
  # whole path is within ACCURACY of F*, searched after every other run so
  # that F* is final. At glmnet's default maxit (1e5 passes over the data for
  # the whole path) a tight thresh can run out of passes on ill-conditioned
  # data and return only part of the path, so the search runs with maxit =
  # 1e7, as the reference does (a limit that is not reached changes nothing).
  # The gap falls as thresh tightens, so the search bisects between the
  # default run (1e-7; reused unless it ran out of passes) and the
  # reference (1e-14): three more fits at most.
  worst <- function(f) max(relative_gaps(f, f_best))
  out_of_passes <- function(fit) any(grepl("maxit", fit$note))
  reaches <- function(i) {
    thresh <- GLMNET_THRESHOLDS[i]
    fit <- if (i == 1 && !is.null(glmnet_default) &&
               !out_of_passes(glmnet_default$result)) glmnet_default$result
           else if (i == length(GLMNET_THRESHOLDS) && !is.null(reference))
             reference$result
           else tryCatch(run_forked(function()
             glmnet_run(x, y, family, lambda, thresh = thresh, maxit = 1e7),
             cell_limit)$value, error = function(e) NULL)
    if (is.null(fit)) return(FALSE)
    f <- objective(fit$a0, fit$beta, lambda)
    f_best <<- pmin(f_best, f, na.rm = TRUE)
    worst(f) <= ACCURACY
  }
  lo <- 1L
  hi <- length(GLMNET_THRESHOLDS)
  matched <- if (reaches(lo)) lo else if (!reaches(hi)) NA_integer_ else {
    while (hi - lo > 1L) {
      mid <- (lo + hi) %/% 2L
      if (reaches(mid)) hi <- mid else lo <- mid
    }
    hi
  }
  if (is.na(matched)) {
    record("glmnet matched", "none reached 1e-6", NULL,
           error = "no thresh down to 1e-14 reached the accuracy")
  } else if (matched == 1L && !is.null(glmnet_default) &&
             !out_of_passes(glmnet_default$result)) {
    record("glmnet matched", "thresh 1e-07", glmnet_default$result,
           glmnet_default$seconds, glmnet_default$runs)
  } else {
    thresh <- GLMNET_THRESHOLDS[matched]
    attempt("glmnet matched", sprintf("thresh %.0e (maxit 1e7)", thresh),
            function() glmnet_run(x, y, family, lambda, thresh = thresh,
                                  maxit = 1e7))
  }

  # peak memory, each method in a fresh R process
  memory <- list()
  if (measure_memory) {
    data_file <- file.path(tempdir(), "paths-data.rds")
    saveRDS(list(x = x, y = y, lambda = lambda, family = family), data_file,
            compress = FALSE)
    for (method in c("kovra", "glmnet")) {
      # the child also starts R and reads the data: more than the limit
      memory[[method]] <- memory_peak(method, data_file,
                                      timeout = 2 * cell_limit + 30)
    }
    unlink(data_file)
  }

  rows <- lapply(cells, function(cl) {
    gaps <- relative_gaps(cl$f, f_best)
    gap <- max(gaps)
    if (is.infinite(gap) && any(is.finite(gaps))) {
      cl$note <- paste(c(if (nzchar(cl$note)) cl$note, sprintf(
        "worst gap over the %d penalties returned: %s", sum(is.finite(gaps)),
        fmt_gap(max(gaps[is.finite(gaps)])))), collapse = "; ")
    }
    mem_key <- switch(cl$method, "kovra" = "kovra",
                      "glmnet default" = "glmnet", NULL)
    mem <- if (!is.null(mem_key)) memory[[mem_key]]
    data.frame(
      row = index, problem = label, family = family, n = n, p = p,
      x_mb = round(size_mb, 1), method = cl$method, setting = cl$setting,
      seconds = cl$seconds, runs = cl$runs, worst_gap = gap,
      certified_gap = cl$certified,
      peak_mb = if (!is.null(mem)) mem$total else NA_real_,
      peak_x = if (!is.null(mem)) mem$total / size_mb else NA_real_,
      heap_x = if (!is.null(mem)) mem$heap / size_mb else NA_real_,
      note = paste(c(if (nzchar(cl$note)) cl$note,
                     if (!is.null(mem$note)) paste("memory:", mem$note)),
                   collapse = "; "),
      stringsAsFactors = FALSE)
  })
  rows <- do.call(rbind, rows)
  matched_s <- rows$seconds[rows$method == "glmnet matched"]
  rows$vs_matched <- if (length(matched_s) == 1) rows$seconds / matched_s
                     else NA_real_
  shown <- data.frame(
    method = rows$method,
    setting = rows$setting,
    seconds = ifelse(grepl("^n/a", rows$note), "n/a", fmt_num(rows$seconds)),
    runs = ifelse(is.na(rows$runs), "", rows$runs),
    gap = ifelse(grepl("^n/a", rows$note), "", fmt_gap(rows$worst_gap)),
    vs_matched = fmt_num(rows$vs_matched, 2),
    peak_x = fmt_num(rows$peak_x, 2),
    stringsAsFactors = FALSE)
  print(shown, row.names = FALSE, right = FALSE)
  for (i in which(nzchar(rows$note))) {
    cat(strwrap(paste0(rows$method[i], ": ", rows$note[i]), width = 76,
                indent = 2, exdent = 4), sep = "\n")
  }
  cat(sprintf("  (%.0f s for this row)\n", now() - t0))
  rows
}

# ---- the table ---------------------------------------------------------------

problems <- path_problems(quick)
chosen <- seq_along(problems)
if (!is.na(rows_wanted)) {
  chosen <- intersect(chosen, as.integer(strsplit(rows_wanted, ",")[[1]]))
}
all_rows <- list()
for (i in chosen) {
  all_rows[[length(all_rows) + 1]] <- tryCatch(
    run_problem(i, problems[[i]]),
    error = function(e) {
      cat(sprintf("\n[%d] %s: n/a (error: %s)\n", i, problems[[i]]$label,
                  short_error(e)))
      NULL
    })
  gc()
}
table <- do.call(rbind, all_rows)
if (!is.null(table)) {
  table$date <- run_date
  table$r_version <- as.character(getRversion())
  table$blas <- blas
  table$kovra_interface <- kovra_interface()
  csv <- file.path(out_dir, "paths.csv")
  utils::write.csv(table, csv, row.names = FALSE)

  summary_rows <- lapply(split(table, table$row), function(t) {
    get <- function(m, col) {
      v <- t[[col]][t$method == m]
      if (length(v)) v[1] else NA
    }
    data.frame(
      row = t$row[1],
      problem = sprintf("%s, %d x %d", t$problem[1], t$n[1], t$p[1]),
      kovra_s = fmt_num(get("kovra", "seconds")),
      kovra_gap = if (is.na(get("kovra", "seconds"))) "n/a"
                  else fmt_gap(get("kovra", "worst_gap")),
      glmnet_matched = sprintf("%s @%s", fmt_num(get("glmnet matched", "seconds")),
                               sub("thresh ", "", get("glmnet matched", "setting"))),
      kovra_vs_matched = fmt_num(get("kovra", "vs_matched"), 2),
      kovra_peak_x = fmt_num(get("kovra", "peak_x"), 2),
      glmnet_peak_x = fmt_num(get("glmnet default", "peak_x"), 2),
      stringsAsFactors = FALSE)
  })
  cat("\nSummary (kovra at its defaults against glmnet at matched accuracy)\n")
  print(do.call(rbind, summary_rows), row.names = FALSE, right = FALSE)
  cat("\nCSV: ", csv, "\n", sep = "")
}
cat(sprintf("finished in %.1f minutes\n",
            as.numeric(difftime(Sys.time(), started, units = "mins"))))
