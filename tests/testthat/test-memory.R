# Sessions that are dropped without session_destroy() must give their memory
# back when R collects their handles: a loop that creates, loads and drops
# 10^5 sessions leaves the resident size where it was. Each session holds a
# copy of a 40 x 5 design (1.6 kB), so records left behind would add about
# 190 MB, far more than the freed memory the allocator keeps resident and
# hands out again (tens of MB once R and its packages are loaded, enough to
# hide a leak of small records).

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

  X <- matrix(sin(1:200), 40, 5)
  y <- cos(1:40)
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
