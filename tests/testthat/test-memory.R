# Sessions that are dropped without session_destroy() must give their memory
# back when R collects their handles: a loop that creates, loads and drops
# 10^5 sessions leaves the resident size where it was. A record left behind
# per session (its copies of X and y plus the record itself, a few hundred
# bytes) would add tens of MB over the loop.

resident_mb <- function() {
  status <- readLines("/proc/self/status")
  kb <- sub("^VmRSS:[[:space:]]*([0-9]+) kB$", "\\1",
            grep("^VmRSS:", status, value = TRUE))
  as.numeric(kb) / 1024
}

test_that("10^5 created, loaded and dropped sessions leave no memory behind", {
  skip_on_cran()
  skip_if_not(file.exists("/proc/self/status"), "needs Linux's /proc")
  # Under a sanitizer or valgrind the allocator holds freed memory back on
  # purpose, so the resident size says nothing there.
  skip_if(nzchar(Sys.getenv("KOVRA_HARDENING")), "under a memory checker")

  X <- matrix(c(1, 0, 2, -1, 3, 0.5, 1, 1, -2, 0, 2, 1, 0, 1, -1), 5, 3)
  y <- c(1, -1, 2, 0, 1)
  # Collecting every 1000 sessions bounds how many dropped handles wait for
  # their finalizer at once, so the heap reaches its working size in the
  # warm-up and a steady loop should not need more.
  cycle <- function(count) {
    for (i in seq_len(count)) {
      s <- session_create()
      session_set_data(s, X, y)
      if (i %% 1000 == 0) gc()
    }
  }
  cycle(2e4)
  gc()
  before <- resident_mb()
  cycle(1e5)
  gc()
  after <- resident_mb()
  expect_lt(after - before, 4)
})
