# Ctrl-C during a long fit. A child R process runs fits that would take
# hours, each wrapped in tryCatch(interrupt = ); the test sends it SIGINT, as
# the terminal does for Ctrl-C, once each fit has started. The child then
# uses its session again and reports what it saw.

child_code <- '
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
dir <- args[2]
suppressPackageStartupMessages(library(kovra))
mark <- function(name) file.create(file.path(dir, name))
writeLines(as.character(Sys.getpid()), file.path(dir, "pid.tmp"))
file.rename(file.path(dir, "pid.tmp"), file.path(dir, "pid"))

set.seed(1)
X <- matrix(rnorm(200 * 40), 200, 40)
y <- drop(X[, 1:4] %*% c(2, -1, 1, 0.5)) + rnorm(200)
lambda <- 0.05
# A fit that does not end for hours: no iterate beats tol = 1e-300.
endless <- list(max_iter = .Machine$integer.max, tol = 1e-300)
interrupted <- function(code) {
  tryCatch({
    force(code)
    FALSE
  }, interrupt = function(e) TRUE)
}

s <- session_create()
session_set_data(s, X, y)
finished <- session_fit(s, lambda, tol = 1e-12, max_iter = 100000L)

mark("ready-lasso_fista")
one_shot <- interrupted(lasso_fista(X, y, lambda / 10, endless$max_iter,
                                    endless$tol))
mark("done-lasso_fista")

mark("ready-session_fit")
session <- interrupted(session_fit(s, lambda / 10, warm_start = TRUE,
                                   max_iter = endless$max_iter,
                                   tol = endless$tol))
mark("done-session_fit")

# The session kept the coefficients of its last finished fit: one warm
# iteration from that optimum stays there. Had it kept the interrupted
# iterate (for another penalty), the step would move away.
warm <- session_fit(s, lambda, warm_start = TRUE, max_iter = 1L)
# And its data: a cold fit gives what a one-shot fit on X and y gives.
cold <- session_fit(s, lambda)
saveRDS(list(one_shot = one_shot, session = session,
             warm_change = max(abs(warm$beta - finished$beta)),
             cold_matches = identical(cold, lasso_fista(X, y, lambda))),
        file.path(dir, "result.rds"))
session_destroy(s)
'

# Whether process `pid` is still running (a zombie is not).
running <- function(pid) {
  status <- file.path("/proc", pid, "status")
  if (file.exists(status)) {
    state <- grep("^State:", readLines(status, warn = FALSE), value = TRUE)
    return(length(state) == 1L && !grepl("^State:\\s*Z", state))
  }
  isTRUE(tools::pskill(pid, 0L))
}

# Waits until `file` exists or `seconds` have passed; TRUE if it appeared.
wait_for <- function(file, seconds) {
  deadline <- Sys.time() + seconds
  while (!file.exists(file)) {
    if (Sys.time() > deadline) return(FALSE)
    Sys.sleep(0.05)
  }
  TRUE
}

test_that("Ctrl-C stops lasso_fista() and session_fit(); the session stays usable", {
  skip_on_cran()
  skip_on_os("windows")  # no SIGINT for another process
  rscript <- file.path(R.home("bin"), "Rscript")
  skip_if_not(file.exists(rscript))

  dir <- tempfile("interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  script <- file.path(dir, "child.R")
  writeLines(child_code, script)
  log <- file.path(dir, "log")
  system2(rscript, c("--vanilla", shQuote(script),
                     shQuote(dirname(find.package("kovra"))), shQuote(dir)),
          stdout = log, stderr = log, wait = FALSE)
  child_log <- function() paste(readLines(log, warn = FALSE), collapse = "\n")

  expect_true(wait_for(file.path(dir, "pid"), 60), label = "the child started")
  pid <- as.integer(readLines(file.path(dir, "pid")))
  # A child that does not answer is killed; one that does is left to exit
  # by itself, removing its temporary directory.
  on.exit({
    deadline <- Sys.time() + 30
    while (running(pid) && Sys.time() < deadline) Sys.sleep(0.1)
    if (running(pid)) tools::pskill(pid, tools::SIGKILL)
  }, add = TRUE)

  for (fit in c("lasso_fista", "session_fit")) {
    expect_true(wait_for(file.path(dir, paste0("ready-", fit)), 60),
                label = paste(fit, "started"))
    Sys.sleep(0.5)  # well inside the fit
    tools::pskill(pid, tools::SIGINT)
    # Generous: the fit answers within milliseconds; this only guards
    # against a fit that never listens.
    answered <- wait_for(file.path(dir, paste0("done-", fit)), 20)
    expect_true(answered, label = paste(fit, "answered Ctrl-C"))
    if (!answered) {
      tools::pskill(pid, tools::SIGKILL)
      fail(child_log())
      return(invisible())
    }
  }
  expect_true(wait_for(file.path(dir, "result.rds"), 60), label = "the child reported")
  result <- readRDS(file.path(dir, "result.rds"))
  expect_true(result$one_shot, label = "lasso_fista() signalled an interrupt")
  expect_true(result$session, label = "session_fit() signalled an interrupt")
  expect_lt(result$warm_change, 1e-8)
  expect_true(result$cold_matches)
})
