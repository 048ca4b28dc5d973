// engine_entry.cpp: the path engine's routine for R, registered in the
// .External table (init.cpp). Written by hand.
//
// .External hands over the call's arguments as one pairlist, in the order
// R/engine.R passes them; each is converted and checked here, the design
// is wrapped where R keeps it (a dense matrix, the slots of a dgCMatrix, or
// the block a bigmemory big.matrix points to),
// and the result comes back as a plain list that R/engine.R turns into
// sparse coefficients.
#include <chrono>
#include <climits>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "big_matrix.h"
#include "dense_design.h"
#include "fit_path.h"
#include "gaussian_family.h"
#include "fold_gram_design.h"
#include "interrupt.h"
#include "rcpp.h"
#include "sparse_design.h"

namespace {

using kovra::path::PathProblem;
using kovra::path::PathResult;
using kovra::path::PathSettings;

SEXP next_argument(SEXP* args) {
  if (*args == R_NilValue) Rcpp::stop("too few arguments to the path engine");
  SEXP value = CAR(*args);
  *args = CDR(*args);
  return value;
}

std::vector<double> doubles(SEXP x, R_xlen_t size, const char* what) {
  if (TYPEOF(x) != REALSXP || XLENGTH(x) != size) {
    Rcpp::stop("%s must be a double vector of length %d", what,
               static_cast<int>(size));
  }
  return std::vector<double>(REAL(x), REAL(x) + size);
}

const double* optional_doubles(SEXP x, R_xlen_t size, const char* what) {
  if (x == R_NilValue) return nullptr;
  if (TYPEOF(x) != REALSXP || XLENGTH(x) != size) {
    Rcpp::stop("%s must be NULL or a double vector of length %d", what,
               static_cast<int>(size));
  }
  return REAL(x);
}

const char* const kMalformedSparse =
    "'x' is a malformed dgCMatrix: check it with validObject(x)";

// The design: a double matrix or big.matrix, or the slots of a dgCMatrix
// checked for consistency before anything reads through them.
std::unique_ptr<kovra::path::Design> wrap_design(SEXP x) {
  kovra_r::DenseView dense;
  if (kovra_r::dense_view(x, "x", &dense)) {
    return std::unique_ptr<kovra::path::Design>(new kovra::path::DenseDesign(
        dense.data, dense.n, dense.p, dense.ld, dense.mapped));
  }
  if (IS_S4_OBJECT(x) && Rf_inherits(x, "dgCMatrix")) {
    SEXP dim = R_do_slot(x, Rf_install("Dim"));
    SEXP i = R_do_slot(x, Rf_install("i"));
    SEXP p = R_do_slot(x, Rf_install("p"));
    SEXP values = R_do_slot(x, Rf_install("x"));
    if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 || TYPEOF(i) != INTSXP ||
        TYPEOF(p) != INTSXP || TYPEOF(values) != REALSXP) {
      Rcpp::stop(kMalformedSparse);
    }
    const int nrow = INTEGER(dim)[0];
    const int ncol = INTEGER(dim)[1];
    if (nrow < 0 || ncol < 0 || XLENGTH(p) != static_cast<R_xlen_t>(ncol) + 1 ||
        XLENGTH(i) != XLENGTH(values)) {
      Rcpp::stop(kMalformedSparse);
    }
    const int* pp = INTEGER(p);
    const int* ii = INTEGER(i);
    if (pp[0] != 0 || pp[ncol] != XLENGTH(i)) {
      Rcpp::stop(kMalformedSparse);
    }
    for (int j = 0; j < ncol; ++j) {
      if (pp[j + 1] < pp[j]) Rcpp::stop(kMalformedSparse);
      for (int k = pp[j]; k < pp[j + 1]; ++k) {
        if (ii[k] < 0 || ii[k] >= nrow || (k > pp[j] && ii[k] <= ii[k - 1])) {
          Rcpp::stop(kMalformedSparse);
        }
      }
    }
    return std::unique_ptr<kovra::path::Design>(
        new kovra::path::SparseDesign(ii, pp, REAL(values), nrow, ncol));
  }
  Rcpp::stop("'x' must be a double matrix, a dgCMatrix or a big.matrix");
}

// The whole data's weights normalised to sum 1 (equal without weights).
std::vector<double> normalised_weights(const double* weights, int n) {
  std::vector<double> u(n, 1.0);
  if (weights != nullptr) u.assign(weights, weights + n);
  double total = 0.0;
  for (double v : u) {
    if (!(v >= 0.0) || std::isinf(v)) {
      Rcpp::stop("'weights' must be finite and at least 0");
    }
    total += v;
  }
  if (!(total > 0.0)) Rcpp::stop("'weights' must not all be 0");
  for (double& v : u) v /= total;
  return u;
}

// A cross-validation fold's held-out rows, 1-based and increasing, at
// least one row left out of them; 0-based here.
std::vector<int> held_rows(SEXP held, int n) {
  if (TYPEOF(held) != INTSXP || XLENGTH(held) >= n) {
    Rcpp::stop("a fold's held-out rows must be fewer than %d integers", n);
  }
  const int count = static_cast<int>(XLENGTH(held));
  std::vector<int> rows(count);
  for (int r = 0; r < count; ++r) {
    const int i = INTEGER(held)[r];
    if (i == NA_INTEGER || i < 1 || i > n || (r > 0 && i <= rows[r - 1] + 1)) {
      Rcpp::stop("a fold's held-out rows must be increasing, within 1..%d",
                 n);
    }
    rows[r] = i - 1;
  }
  return rows;
}

// A fold's design when its Gram comes from the whole data's: gram and
// centre from _kovra_engine_gram under the same weights, checked before
// the design reads through them.
std::unique_ptr<kovra::path::FoldGramDesign> fold_gram_design(
    SEXP x, SEXP gram, SEXP centre, const std::vector<int>& held,
    const double* weights) {
  kovra_r::DenseView dense;
  if (!kovra_r::dense_view(x, "x", &dense)) {
    Rcpp::stop("a fold's Gram needs a double matrix or big.matrix 'x'");
  }
  const int n = dense.n;
  const int p = dense.p;
  const R_xlen_t pp = static_cast<R_xlen_t>(p);
  if (TYPEOF(gram) != REALSXP || XLENGTH(gram) != pp * pp ||
      TYPEOF(centre) != REALSXP || XLENGTH(centre) != pp) {
    Rcpp::stop("a fold's Gram must be %d x %d with %d centres", p, p, p);
  }
  const std::vector<double> u = normalised_weights(weights, n);
  std::vector<double> held_u;
  for (int i : held) held_u.push_back(u[i]);
  return std::unique_ptr<kovra::path::FoldGramDesign>(
      new kovra::path::FoldGramDesign(dense.data, n, p, dense.ld, REAL(gram),
                                      REAL(centre), held, held_u,
                                      dense.mapped));
}

// A text progress bar on the console, shown only once the path has run for
// a couple of seconds, so that quick fits print nothing.
struct ConsoleProgress {
  std::chrono::steady_clock::time_point start =
      std::chrono::steady_clock::now();
  bool shown = false;
  int last = -1;
  static void report(void* self, double done) {
    ConsoleProgress* bar = static_cast<ConsoleProgress*>(self);
    const double elapsed = std::chrono::duration<double>(
                               std::chrono::steady_clock::now() - bar->start)
                               .count();
    if (!bar->shown && elapsed < 2.0) return;
    const int percent = static_cast<int>(done * 100.0);
    if (percent == bar->last) return;
    bar->shown = true;
    bar->last = percent;
    const int width = 40;
    const int filled = percent * width / 100;
    std::string line(width, ' ');
    for (int k = 0; k < filled; ++k) line[k] = '=';
    REprintf("\r  |%s| %3d%%", line.c_str(), percent);
  }
  ~ConsoleProgress() {
    if (shown) REprintf("\n");
  }
};

SEXP result_list(const PathResult& r) {
  std::vector<int> converged(r.converged.begin(), r.converged.end());
  std::vector<double> passes(r.passes.begin(), r.passes.end());
  return Rcpp::List::create(
      Rcpp::Named("lambda") = r.lambda, Rcpp::Named("a0") = r.a0,
      Rcpp::Named("beta_p") = r.beta_p, Rcpp::Named("beta_i") = r.beta_i,
      Rcpp::Named("beta_x") = r.beta_x, Rcpp::Named("df") = r.df,
      Rcpp::Named("dev.ratio") = r.dev_ratio,
      Rcpp::Named("nulldev") = r.null_deviance, Rcpp::Named("gap") = r.gap,
      Rcpp::Named("objective") = r.objective,
      Rcpp::Named("passes") = passes,
      Rcpp::Named("converged") = Rcpp::LogicalVector(converged.begin(),
                                                     converged.end()),
      Rcpp::Named("npasses") = static_cast<double>(r.total_passes),
      Rcpp::Named("gram") = r.gram_mode,
      Rcpp::Named("stopped_by") = r.stopped_by);
}

SEXP engine_path(SEXP args) {
  args = CDR(args);  // the routine's name
  SEXP x = next_argument(&args);
  std::unique_ptr<kovra::path::Design> design = wrap_design(x);
  const int n = design->n();
  const int p = design->p();
  PathProblem problem;
  problem.x = design.get();
  SEXP y = next_argument(&args);
  const std::string family =
      Rcpp::as<std::string>(next_argument(&args));
  // A multinomial response is n x K class proportions, column by column
  // ("multinomial_grouped": a column's K coefficients penalised together);
  // an mgaussian one n x K responses, always grouped.
  const bool mgaussian = family == "mgaussian";
  if (family == "multinomial" || family == "multinomial_grouped" ||
      mgaussian) {
    if (TYPEOF(y) != REALSXP || n < 1 || XLENGTH(y) % n != 0 ||
        XLENGTH(y) / n < 2 || XLENGTH(y) / n > INT_MAX / (p + 1)) {
      Rcpp::stop("'y' must be a double matrix of %d rows and 2 or more "
                 "columns", n);
    }
    problem.responses = static_cast<int>(XLENGTH(y) / n);
    problem.grouped = family == "multinomial_grouped" || mgaussian;
  }
  const R_xlen_t responses = problem.responses;
  // A survival response comes as its n x 4 columns: time, status, start
  // (all -Inf for right-censored rows) and stratum code.
  const bool survival = family == "cox";
  problem.y = optional_doubles(
      y, survival ? 4 * static_cast<R_xlen_t>(n) : n * responses, "'y'");
  if (problem.y == nullptr) Rcpp::stop("'y' must not be NULL");
  if (survival) {
    problem.status = problem.y + n;
    problem.start = problem.y + 2 * static_cast<R_xlen_t>(n);
    problem.strata = problem.y + 3 * static_cast<R_xlen_t>(n);
    bool counting = false;
    for (int i = 0; i < n && !counting; ++i) {
      counting = problem.start[i] != -INFINITY;
    }
    if (!counting) problem.start = nullptr;
  }
  if (mgaussian) {
    problem.family = kovra::path::Family::mgaussian;
  } else if (problem.responses > 1) {
    problem.family = kovra::path::Family::multinomial;
  } else if (family == "gaussian") {
    problem.family = kovra::path::Family::gaussian;
  } else if (family == "binomial") {
    problem.family = kovra::path::Family::binomial;
  } else if (family == "poisson") {
    problem.family = kovra::path::Family::poisson;
  } else if (family == "cox") {
    problem.family = kovra::path::Family::cox;
  } else {
    Rcpp::stop("unknown family '%s'", family.c_str());
  }
  problem.weights = optional_doubles(next_argument(&args), n, "'weights'");
  problem.offset =
      optional_doubles(next_argument(&args), n * responses, "'offset'");
  problem.alpha = Rcpp::as<double>(next_argument(&args));
  PathSettings settings;
  SEXP lambda = next_argument(&args);
  if (lambda != R_NilValue) {
    settings.lambda = doubles(lambda, XLENGTH(lambda), "'lambda'");
  }
  settings.nlambda = Rcpp::as<int>(next_argument(&args));
  settings.lambda_min_ratio = Rcpp::as<double>(next_argument(&args));
  problem.standardize = Rcpp::as<bool>(next_argument(&args));
  problem.intercept = Rcpp::as<bool>(next_argument(&args));
  settings.thresh = Rcpp::as<double>(next_argument(&args));
  const double maxit = Rcpp::as<double>(next_argument(&args));
  if (!(maxit >= 1.0)) Rcpp::stop("'maxit' must be at least 1");
  settings.max_passes = maxit > 9e18 ? static_cast<long long>(9e18)
                                     : static_cast<long long>(maxit);
  problem.penalty_factor = doubles(next_argument(&args), p, "'penalty.factor'");
  problem.lower = doubles(next_argument(&args), p, "'lower.limits'");
  problem.upper = doubles(next_argument(&args), p, "'upper.limits'");
  settings.dfmax = Rcpp::as<int>(next_argument(&args));
  settings.pmax = Rcpp::as<int>(next_argument(&args));
  if (settings.dfmax < 0 || settings.pmax < 0) {
    Rcpp::stop("'dfmax' and 'pmax' must be at least 0");
  }
  const std::string algorithm = Rcpp::as<std::string>(next_argument(&args));
  if (algorithm == "cd") {
    settings.algorithm = kovra::path::Algorithm::coordinate_descent;
  } else if (algorithm == "fista") {
    settings.algorithm = kovra::path::Algorithm::fista;
  } else {
    Rcpp::stop("unknown algorithm '%s'", algorithm.c_str());
  }
  settings.gram = Rcpp::as<int>(next_argument(&args));
  const bool progress = Rcpp::as<bool>(next_argument(&args));
  // A cross-validation fold: list(gram, centre, held). The whole design
  // is fitted with the held-out rows at weight 0; with gram and centre
  // (else both NULL) its Gram is the whole data's minus theirs.
  SEXP fold = next_argument(&args);
  std::unique_ptr<kovra::path::FoldGramDesign> fold_design;
  std::vector<double> fold_weights;
  if (fold != R_NilValue) {
    if (TYPEOF(fold) != VECSXP || XLENGTH(fold) != 3) {
      Rcpp::stop("'fold' must be a list of gram, centre and held rows");
    }
    const std::vector<int> held = held_rows(VECTOR_ELT(fold, 2), n);
    if (VECTOR_ELT(fold, 0) != R_NilValue ||
        VECTOR_ELT(fold, 1) != R_NilValue) {
      fold_design = fold_gram_design(x, VECTOR_ELT(fold, 0),
                                     VECTOR_ELT(fold, 1), held,
                                     problem.weights);
      problem.x = fold_design.get();
    }
    fold_weights = kovra::path::fold_weights(problem.weights, n, held);
    problem.weights = fold_weights.data();
  }
  for (int j = 0; j < p; ++j) {
    if (!(problem.lower[j] <= 0.0) || !(problem.upper[j] >= 0.0)) {
      Rcpp::stop("limits must satisfy lower <= 0 <= upper");
    }
  }

  InterruptPoll poll;
  settings.stop = poll.stop_check();
  ConsoleProgress bar;
  if (progress) {
    settings.progress.report = &ConsoleProgress::report;
    settings.progress.context = &bar;
  }
  PathResult result;
  try {
    result = kovra::path::fit_path(problem, settings);
  } catch (const std::domain_error& e) {
    Rcpp::stop("kovra_no_path: %s", e.what());
  } catch (const std::invalid_argument& e) {
    Rcpp::stop("invalid problem for the path engine: %s", e.what());
  }
  poll.raise_if_interrupted();
  return result_list(result);
}

// The whole data's centred Gram for the folds of a cross-validation:
// list(gram, centre) for a double matrix or big.matrix x and optional
// weights.
SEXP engine_gram(SEXP args) {
  args = CDR(args);
  SEXP x = next_argument(&args);
  kovra_r::DenseView dense;
  if (!kovra_r::dense_view(x, "x", &dense)) {
    Rcpp::stop("'x' must be a double matrix or a big.matrix");
  }
  const int n = dense.n;
  const int p = dense.p;
  const std::vector<double> u = normalised_weights(
      optional_doubles(next_argument(&args), n, "'weights'"), n);
  Rcpp::NumericMatrix gram(p, p);
  Rcpp::NumericVector centre(p);
  const kovra::path::DenseDesign design(dense.data, n, p, dense.ld,
                                       dense.mapped);
  InterruptPoll poll;
  kovra::path::centred_gram(design, u.data(), centre.begin(), gram.begin(),
                            poll.stop_check());
  poll.raise_if_interrupted();
  return Rcpp::List::create(Rcpp::Named("gram") = gram,
                            Rcpp::Named("centre") = centre);
}

// Whether least squares on `rows` rows of `cols` columns runs on the whole
// Gram (the engine's own rule, so that cross-validation forms the shared
// Gram exactly where the folds' paths will use it).
SEXP engine_gram_pays(SEXP args) {
  const double rows = Rf_asReal(CADR(args));
  const double cols = Rf_asReal(CADDR(args));
  if (!(rows >= 0.0 && cols >= 0.0) || rows > INT_MAX || cols > INT_MAX) {
    Rcpp::stop("the row and column counts must be integers from 0 to %d",
               INT_MAX);
  }
  return Rf_ScalarLogical(kovra::path::gram_pays(static_cast<int>(rows),
                                                 static_cast<int>(cols)));
}

}  // namespace

extern "C" SEXP _kovra_engine_gram_pays(SEXP args) {
  BEGIN_RCPP
  return engine_gram_pays(args);
  END_RCPP
}

extern "C" SEXP _kovra_engine_gram(SEXP args) {
  BEGIN_RCPP
  return engine_gram(args);
  END_RCPP
}

extern "C" SEXP _kovra_engine_path(SEXP args) {
  BEGIN_RCPP
  return engine_path(args);
  END_RCPP
}
