# Small paths: what kovra() costs beside glmnet() when the data are tiny
# and the fixed costs are most of the fit, printed.
#
#   Rscript bench/small_paths.R [--reps=300] [--rounds=3]
#
# MASS's Pima.tr (200 x 7, binomial: diabetes on the 7 measurements, row 10
# of bench/paths.R) and Boston (506 x 13, gaussian: medv on the 13
# columns), each on the package's default sequence and on the 100 penalties
# of glmnet's default sequence given as `lambda` (as bench/paths.R gives
# them). Medians of `reps` calls in one process, the two packages in turn,
# `rounds` times. Then kovra's time split between the engine (its
# .External call alone, on the same converted arguments) and the R layer
# around it (argument checks, preparation and the fit object).
args <- commandArgs(trailingOnly = TRUE)
option <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit) == 0L) default else as.numeric(sub(".*=", "", hit[1L]))
}
reps <- option("reps", 300)
rounds <- option("rounds", 3)
suppressPackageStartupMessages({
  library(kovra)
  library(glmnet)
})

median_ms <- function(f) {
  f()
  times <- numeric(reps)
  for (r in seq_len(reps)) {
    start <- Sys.time()
    f()
    times[r] <- as.numeric(Sys.time() - start, units = "secs")
  }
  1e3 * median(times)
}

glmnet_sequence <- function(x, y, family) {
  fit <- glmnet(x, y, family = family, nlambda = 3)
  ratio <- if (nrow(x) < ncol(x)) 0.01 else 1e-4
  fit$lambda[1] * exp(seq(0, log(ratio), length.out = 100))
}

problems <- list(
  list(name = "Pima.tr, 200 x 7", family = "binomial",
       x = as.matrix(MASS::Pima.tr[, 1:7]), y = MASS::Pima.tr$type),
  list(name = "Boston, 506 x 13", family = "gaussian",
       x = as.matrix(MASS::Boston[, -14]), y = MASS::Boston$medv))

cat(sprintf("%s, R %s, kovra %s, glmnet %s; medians of %d calls (ms)\n\n",
            format(Sys.time(), tz = "UTC", usetz = TRUE),
            getRversion(), packageVersion("kovra"),
            packageVersion("glmnet"), reps))
rows <- list()
for (pr in problems) {
  lambda <- glmnet_sequence(pr$x, pr$y, pr$family)
  for (round in seq_len(rounds)) {
    rows[[length(rows) + 1L]] <- data.frame(
      problem = pr$name, round = round,
      kovra_default = median_ms(function() kovra(pr$x, pr$y, pr$family)),
      glmnet_default = median_ms(function() glmnet(pr$x, pr$y, pr$family)),
      kovra_100 = median_ms(function() {
        kovra(pr$x, pr$y, pr$family, lambda = lambda)
      }),
      glmnet_100 = median_ms(function() {
        glmnet(pr$x, pr$y, pr$family, lambda = lambda)
      }))
  }
}
table <- do.call(rbind, rows)
numeric_columns <- vapply(table, is.double, NA)
table[numeric_columns] <- lapply(table[numeric_columns], round, 3)
print(table, row.names = FALSE)

# The engine alone: the routine kovra() calls, on arguments converted as
# kovra() converts them for these data (default sequence).
cat("\nkovra's default path, engine and R layer (ms):\n")
engine <- get("_kovra_engine_path", envir = asNamespace("kovra"))
for (pr in problems) {
  p <- ncol(pr$x)
  y <- if (pr$family == "binomial") {
    as.double(pr$y == levels(pr$y)[2])
  } else {
    as.double(pr$y)
  }
  ratio <- if (nrow(pr$x) < p) 0.01 else 1e-4
  engine_ms <- median_ms(function() {
    .External(engine, pr$x, y, pr$family, NULL, NULL, 1, NULL, 100L, ratio,
              TRUE, TRUE, 1e-7, 1e5, rep(1, p), rep(-Inf, p), rep(Inf, p),
              as.integer(p + 1L), as.integer(p), "cd", -1L, FALSE, NULL)
  })
  whole_ms <- median_ms(function() kovra(pr$x, pr$y, pr$family))
  cat(sprintf("  %-18s whole %.3f, engine %.3f, R layer %.3f\n", pr$name,
              whole_ms, engine_ms, whole_ms - engine_ms))
}
