#!/bin/sh
# install-peers.sh: installs, only when missing, what the table "paths
# against peers" (bench/paths.R) compares kovra with or fits on:
#   ncvreg, biglasso, bigmemory   from CRAN (built from source: several
#                                 minutes the first time)
#   ggplot2 (diamonds), kernlab (spam), janeaustenr (the novels of the
#   bag-of-words rows), bench (its timer)
#                                 Debian's r-cran-* packages
# The benchmark targets call it; `make test` never does. A package that
# cannot be installed is reported and its cells of the table show "n/a":
# the benchmark runs with what is there.
set -u
have_r() {
  Rscript -e "quit(status = !requireNamespace('$1', quietly = TRUE))" \
    >/dev/null 2>&1
}

missing_deb=""
have_r ggplot2 || missing_deb="$missing_deb r-cran-ggplot2"
have_r kernlab || missing_deb="$missing_deb r-cran-kernlab"
have_r janeaustenr || missing_deb="$missing_deb r-cran-janeaustenr"
have_r bench || missing_deb="$missing_deb r-cran-bench"
if [ -n "$missing_deb" ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "installing from Debian:$missing_deb"
    export DEBIAN_FRONTEND=noninteractive
    # shellcheck disable=SC2086
    { apt-get install -y -qq --no-install-recommends $missing_deb ||
      { apt-get update -qq &&
        apt-get install -y -qq --no-install-recommends $missing_deb; }; } \
      >/dev/null || echo "could not install$missing_deb" >&2
  else
    echo "missing:$missing_deb (install them as root)" >&2
  fi
fi

missing_cran=""
for pkg in bigmemory ncvreg biglasso; do
  have_r "$pkg" || missing_cran="$missing_cran $pkg"
done
if [ -n "$missing_cran" ]; then
  echo "installing from CRAN:$missing_cran"
  list=$(echo $missing_cran | sed 's/\([^ ]*\)/"\1"/g; s/ /, /g')
  # R's configured CRAN mirror, or the first of its list when none is set
  Rscript -e "if (getOption('repos')[['CRAN']] == '@CRAN@') chooseCRANmirror(graphics = FALSE, ind = 1); install.packages(c($list), quiet = TRUE)" \
    >/dev/null 2>&1
  for pkg in $missing_cran; do
    have_r "$pkg" || echo "could not install $pkg from CRAN" >&2
  done
fi
exit 0
