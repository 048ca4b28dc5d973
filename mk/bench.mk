# Benchmarks (not part of `make test`):
#   make bench                 every table with R's default BLAS, then the
#                              paths against peers (mk/bench-paths.mk)
#   make bench BLAS=openblas   the same with Debian's OpenBLAS, for this run
#                              only (installed first if missing)
#   make bench-solver-check    allocation and BLAS-call counts of the solvers
#   make bench-screening       the screened path against the full path and
#                              glmnet at matched accuracy (about 10 minutes)
#   make bench-families        the other families (poisson, multinomial, cox,
#                              mgaussian) and relaxed fits against glmnet at
#                              matched accuracy, one script each; `make
#                              bench` runs them too, last
# Reports go to _work/bench/<BLAS>/ (report.txt and one CSV per table).
# BENCH_ARGS passes options to bench/run.R, e.g. BENCH_ARGS=--quick.

BLAS       ?= default
BENCH_ARGS ?=

.PHONY: bench bench-solver-check bench-screening bench-families

FAMILY_BENCHES := poisson multinomial cox mgaussian relax

bench: install bench-peers
	@sh bench/run.sh $(BLAS) $(BUILD)/bench $(BENCH_ARGS)
	@$(RUN_BENCH_PATHS)
	@BENCH_SCRIPT=cv.R BENCH_REPORT=cv sh bench/run.sh $(BLAS) $(BUILD)/bench
	@$(MAKE) --no-print-directory bench-families BLAS=$(BLAS)

# Each script's printout goes to _work/bench/<BLAS>/<family>.txt.
bench-families: install bench-peers
	@for f in $(FAMILY_BENCHES); do \
	  BENCH_SCRIPT=$$f.R BENCH_REPORT=$$f sh bench/run.sh $(BLAS) $(BUILD)/bench || exit 1; \
	done

bench-solver-check: install
	@sh bench/solver_check/run.sh $(BUILD)/solver-check

bench-screening: install
	@Rscript bench/screening.R --out=$(BUILD)/bench/screening $(BENCH_ARGS)
