# kovra developer tasks. Every target installs what it needs first.
#   make demo    fit a lasso on a dataset that ships with R
#   make test    every test suite; ends with "N passed, N failed"
#   make test-fast  only the C++ core tests and R CMD check (with testthat)
#   make install build and install the package into R's site library
# More targets live in mk/*.mk.

R        ?= R
RSCRIPT  ?= Rscript
BUILD    := _work
RESULTS  := $(BUILD)/results.tsv
VERSION  := $(shell sed -n 's/^Version: *//p' DESCRIPTION)
TARBALL  := $(BUILD)/kovra_$(VERSION).tar.gz

.PHONY: all deps install demo test test-fast test-core test-check results-reset summary docs clean

all: install

deps:
	@sh tools/install-deps.sh

install: deps
	@mkdir -p $(BUILD)
	@flock /tmp/kovra-install.lock $(R) CMD INSTALL --preclean --no-multiarch . \
	  >$(BUILD)/install.log 2>&1 || { cat $(BUILD)/install.log; exit 1; }
	@echo "kovra installed"

demo: install
	@$(RSCRIPT) tools/demo.R

# Regenerate NAMESPACE and man/ from the roxygen comments (needs roxygen2).
docs: install
	$(RSCRIPT) -e 'roxygen2::roxygenise(load_code = roxygen2::load_installed)'

results-reset:
	@mkdir -p $(BUILD)
	@rm -f $(RESULTS)

# The C++ core on its own: CMake + GoogleTest, no R involved.
test-core: deps
	@sh tools/test-core.sh $(BUILD) $(RESULTS)

# R CMD check of the built tarball, which runs the testthat suite.
test-check: install
	@sh tools/test-check.sh $(BUILD) $(RESULTS)

summary:
	@sh tools/summary.sh $(RESULTS)

# Every suite runs even when an earlier one failed; the summary decides.
test: results-reset
	@$(MAKE) --no-print-directory test-core; \
	 $(MAKE) --no-print-directory test-check; \
	 $(MAKE) --no-print-directory test-hardening; \
	 $(MAKE) --no-print-directory summary

test-fast: results-reset
	@$(MAKE) --no-print-directory test-core; \
	 $(MAKE) --no-print-directory test-check; \
	 $(MAKE) --no-print-directory summary

clean:
	rm -rf $(BUILD) kovra.Rcheck
	sh cleanup

-include mk/*.mk
