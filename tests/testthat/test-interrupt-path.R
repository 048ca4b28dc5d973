# Ctrl-C during a long path, a long cross-validation, and the forming of a
# large Gram matrix (seconds of work before the first penalty). As in
# test-interrupt.R, a child R process runs them inside
# tryCatch(interrupt = ) and the test sends SIGINT once each has started;
# the child then fits again and reports what it saw.

path_child_code <- '
args <- commandArgs(trailingOnly = TRUE)
.libPaths(c(args[1], .libPaths()))
dir <- args[2]
suppressPackageStartupMessages(library(kovra))
mark <- function(name) file.create(file.path(dir, name))
writeLines(as.character(Sys.getpid()), file.path(dir, "pid.tmp"))
file.rename(file.path(dir, "pid.tmp"), file.path(dir, "pid"))

set.seed(2)
small_x <- matrix(rnorm(100 * 20), 100, 20)
small_y <- drop(small_x[, 1:3] %*% c(2, -1, 1)) + rnorm(100)
before <- kovra(small_x, small_y, progress = FALSE)
# Paths that take minutes: a wide design fitted to a tight gap at many
# penalties.
x <- matrix(rnorm(3000 * 4000), 3000, 4000)
y <- drop(x[, 1:50] %*% rnorm(50)) + rnorm(3000)
lambda <- exp(seq(log(2), log(1e-4), length.out = 400))
interrupted <- function(code) {
  tryCatch({
    force(code)
    FALSE
  }, interrupt = function(e) TRUE)
}
mark("ready-kovra")
path <- interrupted(kovra(x, y, lambda = lambda, thresh = 1e-10,
                          progress = FALSE))
mark("done-kovra")
mark("ready-cv_kovra")
cv <- interrupted(cv_kovra(x, y, lambda = lambda, thresh = 1e-10,
                           nfolds = 3))
mark("done-cv_kovra")
# A design with more than twice as many rows as columns: the path first
# forms its 4000 x 4000 Gram, about 7e10 multiply-adds.
rm(x)
tall <- matrix(runif(9000 * 4000), 9000, 4000)
tall_y <- tall[, 1] + runif(9000)
mark("ready-gram")
gram <- interrupted(kovra(tall, tall_y, progress = FALSE))
mark("done-gram")
after <- kovra(small_x, small_y, progress = FALSE)
saveRDS(list(path = path, cv = cv, gram = gram,
             same = identical(unclass(before)[names(before) != "call"],
                              unclass(after)[names(after) != "call"])),
        file.path(dir, "result.rds"))
'

test_that("Ctrl-C stops kovra(), cv_kovra() and a Gram; the engine fits again after", {
  skip_on_cran()
  skip_on_os("windows")
  rscript <- file.path(R.home("bin"), "Rscript")
  skip_if_not(file.exists(rscript))

  dir <- tempfile("interrupt-path")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  script <- file.path(dir, "child.R")
  writeLines(path_child_code, script)
  log <- file.path(dir, "log")
  system2(rscript, c("--vanilla", shQuote(script),
                     shQuote(dirname(find.package("kovra"))), shQuote(dir)),
          stdout = log, stderr = log, wait = FALSE)
  child_log <- function() paste(readLines(log, warn = FALSE), collapse = "\n")
  wait_for <- function(file, seconds) {
    deadline <- Sys.time() + seconds
    while (!file.exists(file)) {
      if (Sys.time() > deadline) return(FALSE)
      Sys.sleep(0.05)
    }
    TRUE
  }
  expect_true(wait_for(file.path(dir, "pid"), 60), label = "the child started")
  pid <- as.integer(readLines(file.path(dir, "pid")))
  on.exit(tools::pskill(pid, tools::SIGKILL), add = TRUE)
  # Seconds to wait before Ctrl-C (so that it falls inside the native
  # work), and to wait for the answer: generous, as the engine answers
  # within tens of milliseconds, but shorter for the Gram than it takes.
  stages <- list(kovra = c(1, 20), cv_kovra = c(1, 20), gram = c(3, 4))
  for (fit in names(stages)) {
    expect_true(wait_for(file.path(dir, paste0("ready-", fit)), 120),
                label = paste(fit, "started"))
    Sys.sleep(stages[[fit]][1])
    tools::pskill(pid, tools::SIGINT)
    answered <- wait_for(file.path(dir, paste0("done-", fit)),
                         stages[[fit]][2])
    expect_true(answered, label = paste(fit, "answered Ctrl-C"))
    if (!answered) fail(child_log())
  }
  expect_true(wait_for(file.path(dir, "result.rds"), 60),
              label = "the child reported")
  result <- readRDS(file.path(dir, "result.rds"))
  expect_true(result$path, label = "kovra() signalled an interrupt")
  expect_true(result$cv, label = "cv_kovra() signalled an interrupt")
  expect_true(result$gram, label = "forming the Gram signalled an interrupt")
  expect_true(result$same, label = "a fit after the interrupts is unchanged")
})
