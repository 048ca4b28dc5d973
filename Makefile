# kovra developer tasks. Every target installs what it needs first.
#   make demo    fit a lasso on a dataset that ships with R
#   make test    every test suite; ends with "N passed, N failed"
#   make test-fast  only the C++ core tests and R CMD check (with testthat)
#   make install build the package (with its vignette) and install it into
#                R's site library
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

# What goes into the package tarball; a change to any of them builds it
# again.
PKG_FILES := DESCRIPTION NAMESPACE LICENSE cleanup .Rbuildignore \
  $(shell find R src inst man vignettes tests/testthat tests/testthat.R \
          -type f ! -name '*.o' ! -name '*.so' ! -name 'Rplots.pdf' \
          2>/dev/null)

# R CMD build installs the package once, privately, to build the vignette,
# and writes the vignette and its index into the tarball.
$(TARBALL): $(PKG_FILES) | deps
	@mkdir -p $(BUILD)
	@rm -f $(BUILD)/kovra_*.tar.gz
	@here=$$(pwd); cd $(BUILD) && $(R) CMD build --no-manual "$$here" \
	  >build.log 2>&1 || { cat build.log; exit 1; }

# kovra is installed from the tarball, so that vignette("kovra") finds the
# vignette, and only when the installed copy is not that tarball (R CMD
# build stamps its "Packaged:" line into DESCRIPTION).
install: deps $(TARBALL)
	@built=$$(tar -xzOf $(TARBALL) kovra/DESCRIPTION | grep '^Packaged:'); \
	 installed=$$($(RSCRIPT) -e 'd <- system.file("DESCRIPTION", package = "kovra"); if (nzchar(d)) cat(grep("^Packaged:", readLines(d), value = TRUE))' 2>/dev/null); \
	 if [ -n "$$built" ] && [ "$$built" = "$$installed" ]; then \
	   echo "kovra is installed and up to date"; \
	 else \
	   flock /tmp/kovra-install.lock $(R) CMD INSTALL --no-multiarch $(TARBALL) \
	     >$(BUILD)/install.log 2>&1 || { cat $(BUILD)/install.log; exit 1; }; \
	   echo "kovra installed, with its vignette"; \
	 fi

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

# R CMD check --as-cran of the tarball `make install` built, which runs the
# testthat suite.
test-check: install
	@KOVRA_TARBALL=$(TARBALL) sh tools/test-check.sh $(BUILD) $(RESULTS)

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
