# The table "paths against peers" (bench/paths.R): kovra's lasso path next to
# glmnet, ncvreg and biglasso on the same penalties (about 15 minutes with
# the reference BLAS; `make bench` runs it too, after its own tables).
#   make bench-paths                      with R's default BLAS
#   make bench-paths BLAS=openblas        with Debian's OpenBLAS, this run only
#   make bench-paths PATHS_ARGS=--quick   small sizes (about 5 minutes)
#   make bench-peers                      only install the peers
# The peers are installed first, each only if missing (bench/install-peers.sh:
# ncvreg, biglasso and bigmemory from CRAN; ggplot2 and kernlab, for the
# diamonds and spam data, from Debian). `make test` never installs them.
# Report: $(BUILD)/bench/<BLAS>/paths.txt (what was printed) and paths.csv.
#   make bench-cv [BLAS=openblas]         cross-validation against cv.glmnet
#                                         on rows 1-5 (bench/cv.R, a few
#                                         minutes); report cv.txt and cv.csv.

PATHS_ARGS ?= $(filter --quick,$(BENCH_ARGS))
RUN_BENCH_PATHS = BENCH_SCRIPT=paths.R BENCH_REPORT=paths \
  sh bench/run.sh $(BLAS) $(BUILD)/bench $(PATHS_ARGS)

.PHONY: bench-paths bench-peers bench-cv

bench-peers:
	@sh bench/install-peers.sh

bench-paths: install bench-peers
	@$(RUN_BENCH_PATHS)

bench-cv: install bench-peers
	@BENCH_SCRIPT=cv.R BENCH_REPORT=cv sh bench/run.sh $(BLAS) $(BUILD)/bench
