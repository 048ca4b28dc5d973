# Hardening: the suites run again under memory checkers, plus fuzzing.
#   make test-asan        testthat suite and C++ core tests under ASan+UBSan
#   make test-valgrind    native entry points and testthat files under memcheck
#   make test-gctorture   session paths with the collector at every allocation
#   make test-fuzz        libFuzzer: replay the corpora, then fuzz each target
#   make test-hardening   all of the above in turn, going on after a failure
# Each records its counts in $(RESULTS) and fails when anything failed.
# (The memory test, tests/testthat/test-memory.R, runs with the testthat
# suite: it takes about 15 s.)
# Builds go to _work/asan, _work/valgrind and _work/fuzz; sanitized and
# unoptimised builds are installed only into private libraries there.
# Needs: clang-14, libclang-rt-14-dev, valgrind (see tools/install-deps.sh).

HARDENING := test-asan test-valgrind test-gctorture test-fuzz

.PHONY: $(HARDENING) test-hardening

test-asan: deps
	@RESULTS=$(RESULTS) sh tools/hardening/asan.sh

test-valgrind: deps
	@RESULTS=$(RESULTS) sh tools/hardening/valgrind.sh

test-gctorture: install
	@RESULTS=$(RESULTS) sh tools/hardening/gctorture.sh

test-fuzz: deps
	@RESULTS=$(RESULTS) KOVRA_FUZZ_SECONDS=$${KOVRA_FUZZ_SECONDS:-60} \
	  sh tools/hardening/fuzz.sh

test-hardening:
	@start=$$(date +%s); failed=""; \
	 for t in $(HARDENING); do \
	   $(MAKE) --no-print-directory $$t || failed="$$failed $$t"; \
	 done; \
	 echo "hardening: $$(( $$(date +%s) - start )) s in all"; \
	 if [ -n "$$failed" ]; then echo "hardening failed:$$failed"; exit 1; fi
