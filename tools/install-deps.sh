#!/bin/sh
# Installs what building, testing and the demo need, and only what is missing:
# Debian's prebuilt r-cran-* packages and tools through apt. Run as root.
# Safe to run again; it does nothing once everything is there.
set -eu

need=""
have_deb() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"; }
# qpdf, devscripts (checkbashisms) and tidy are what R CMD check --as-cran
# runs on the package; roxygen2 regenerates man/ (make docs). The second
# line of R packages are the optional ones whose tests run in `make test`
# (caret, file-backed matrices, databases, tibbles for the tidiers), and
# postgresql is the server those tests start on a free local port.
for pkg in r-base-dev r-cran-rcpp r-cran-rcpparmadillo r-cran-matrix r-cran-mass \
           r-cran-testthat r-cran-glmnet r-cran-knitr r-cran-rmarkdown \
           r-cran-generics r-cran-roxygen2 \
           r-cran-caret r-cran-bigmemory r-cran-dbi r-cran-rsqlite \
           r-cran-rpostgresql r-cran-dplyr r-cran-dbplyr r-cran-tibble \
           r-cran-broom r-cran-survival r-cran-rsample r-cran-recipes \
           r-cran-hardhat r-cran-withr postgresql \
           pandoc libgtest-dev cmake make g++ \
           libblas-dev liblapack-dev clang-14 libclang-rt-14-dev valgrind \
           qpdf devscripts tidy; do
  have_deb "$pkg" || need="$need $pkg"
done

# The R packages may also have come from CRAN rather than Debian.
have_r() { Rscript -e "quit(status = !requireNamespace('$1', quietly = TRUE))" >/dev/null 2>&1; }
if [ -n "$need" ]; then
  filtered=""
  for pkg in $need; do
    case "$pkg" in
      r-cran-*)
        rname=$(echo "${pkg#r-cran-}")
        case "$rname" in
          rcpp) rname=Rcpp ;; rcpparmadillo) rname=RcppArmadillo ;;
          matrix) rname=Matrix ;; mass) rname=MASS ;; caret) rname=caret ;;
          bigmemory) rname=bigmemory ;; dbi) rname=DBI ;; rsqlite) rname=RSQLite ;;
          rpostgresql) rname=RPostgreSQL ;;
        esac
        command -v Rscript >/dev/null 2>&1 && have_r "$rname" && continue ;;
    esac
    filtered="$filtered $pkg"
  done
  need="$filtered"
fi

if [ -n "$need" ]; then
  echo "installing:$need"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $need
fi

# The tidymodels packages the engine's tests need are not in Debian: they
# come from CRAN, built from source, once.
missing=$(Rscript -e 'p <- c("parsnip", "tune", "workflows", "yardstick", "dials"); cat(p[!vapply(p, requireNamespace, NA, quietly = TRUE)])' 2>/dev/null)
if [ -n "$missing" ]; then
  echo "installing from CRAN: $missing"
  Rscript -e 'options(Ncpus = 2); install.packages(commandArgs(TRUE), quiet = TRUE)' $missing
fi
