// fuzz_session.cpp: the session functions driven by a random sequence of
// create / load / fit / destroy calls on up to three sessions, with random
// sizes (zero and negative included), values (NaN, +-Inf, +-0, subnormals),
// lambda, tol, max_iter and warm starts, and null arguments now and then.
// A model beside each session remembers what the caller knows: whether data
// are loaded, their copy and width, and whether a fit is stored. Checked:
//  - every status is 0 or 1, and 1 exactly for the calls the interface
//    refuses; a refused call writes no output, and a refused load keeps the
//    session as it was (the next fit still has the old width);
//  - a fit writes exactly p coefficients (beta_out is exactly p long), runs
//    1 ... max_iter iterations, returns finite coefficients and F at them on
//    tame data, and from a warm start never reports convergence after one
//    iteration;
//  - a cold fit gives the very bits of kovra_lasso_fista on the same data;
//  - every session is destroyed at the end: LeakSanitizer reports anything
//    a session kept.
#include <cmath>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "kovra_core.h"

namespace {

using fuzz::Array;
using fuzz::require;
using fuzz::same_bits;

struct Model {
  kovra_session_t* session = nullptr;
  bool has_data = false;
  bool has_beta = false;
  int n = 0;
  int p = 0;
  bool tame = false;
  std::vector<double> X, y;
};

bool same_value(double a, double b) {
  return same_bits(a, b) || (std::isnan(a) && std::isnan(b));
}

void load(fuzz::Input& in, Model& m) {
  const int n = in.size();
  const int p = in.size();
  const std::uint8_t nulls = in.byte();
  const bool null_x = (nulls & 0xf0) == 0xf0 && (nulls & 1);
  const bool null_y = (nulls & 0xf0) == 0xf0 && (nulls & 2);
  Array X(static_cast<long>(n > 0 ? n : 0) * (p > 0 ? p : 0));
  Array y(n);
  bool tame = true;
  for (std::size_t i = 0; i < X.n; ++i) {
    X[i] = in.value();
    tame = tame && fuzz::tame(X[i]);
  }
  for (std::size_t i = 0; i < y.n; ++i) {
    y[i] = in.value();
    tame = tame && fuzz::tame(y[i]);
  }
  const kovra_status status = kovra_session_set_data(
      m.session, null_x ? nullptr : X.data(), null_y ? nullptr : y.data(), n,
      p);
  const bool valid = !null_x && !null_y && n > 0 && p > 0;
  require(status == (valid ? 0 : 1), "load status", status, valid);
  if (status != 0) return;  // refused: the model stays as it was
  m.has_data = true;
  m.has_beta = false;
  m.n = n;
  m.p = p;
  m.tame = tame;
  m.X.assign(X.data(), X.data() + X.n);
  m.y.assign(y.data(), y.data() + y.n);
}

void fit(fuzz::Input& in, Model& m) {
  const double lambda = in.value();
  const std::uint8_t flags = in.byte();
  const int warm_start = flags & 1 ? static_cast<int>(flags) - 128 : 0;
  const bool null_beta = (flags & 0xf0) == 0xf0;
  const int max_iter = in.max_iter();
  const double tol = in.tol();

  // Exactly as long as the width the caller last loaded successfully.
  Array beta(m.has_data ? m.p : 0);
  for (std::size_t j = 0; j < beta.n; ++j) beta[j] = fuzz::sentinel();
  int iterations = -12345, converged = -7;
  double objective = fuzz::sentinel();
  const kovra_status status = kovra_session_fit(
      m.session, lambda, warm_start, max_iter, tol,
      null_beta ? nullptr : beta.data(), &iterations, &objective, &converged);

  const bool valid = m.has_data && !null_beta && !(lambda < 0.0) &&
                     max_iter > 0 && tol > 0.0;
  require(status == (valid ? 0 : 1), "fit status", status, valid);
  if (status != 0) {
    for (std::size_t j = 0; j < beta.n; ++j) {
      require(same_bits(beta[j], fuzz::sentinel()),
              "a refused fit wrote a coefficient");
    }
    require(iterations == -12345 && converged == -7 &&
                same_bits(objective, fuzz::sentinel()),
            "a refused fit wrote an output");
    return;
  }
  const bool warm = warm_start != 0 && m.has_beta;
  fuzz::check_fit(m.X.data(), m.y.data(), m.n, m.p, lambda, max_iter,
                  beta.data(), iterations, objective, converged,
                  m.tame && fuzz::tame(lambda));
  if (warm) {
    require(!(converged == 1 && iterations == 1),
            "a warm start converged after one iteration");
  } else {
    Array solo(m.p);
    int solo_iterations = 0, solo_converged = 0;
    double solo_objective = 0.0;
    const kovra_status solo_status = kovra_lasso_fista(
        m.X.data(), m.y.data(), m.n, m.p, lambda, max_iter, tol, solo.data(),
        &solo_iterations, &solo_objective, &solo_converged);
    require(solo_status == 0, "one-shot solver refused what a session ran");
    for (int j = 0; j < m.p; ++j) {
      require(same_value(solo[j], beta[j]),
              "cold session fit differs from the one-shot solver", beta[j],
              solo[j]);
    }
    require(solo_iterations == iterations && solo_converged == converged &&
                same_value(solo_objective, objective),
            "cold session fit differs from the one-shot solver");
  }
  m.has_beta = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  fuzz::Input in(data, size);
  Model models[3];
  for (int op = 0; op < 24 && !in.empty(); ++op) {
    const std::uint8_t code = in.byte();
    Model& m = models[(code >> 4) % 3];
    switch (code % 6) {
      case 0:  // create (or re-create after destroy)
        if (m.session == nullptr) {
          m = Model();
          m.session = kovra_session_create();
          require(m.session != nullptr, "create returned null");
        }
        break;
      case 1:
        if (m.session != nullptr) load(in, m);
        break;
      case 2:
        if (m.session != nullptr) fit(in, m);
        break;
      case 3:
        kovra_session_destroy(m.session);
        m = Model();
        break;
      case 4: {  // a null session is refused and touches nothing
        double b = fuzz::sentinel(), obj = fuzz::sentinel(), X = 1.0, y = 1.0;
        int it = -1, conv = -1;
        require(kovra_session_set_data(nullptr, &X, &y, 1, 1) == 1,
                "load into a null session");
        require(kovra_session_fit(nullptr, 0.1, 1, 10, 1e-7, &b, &it, &obj,
                                  &conv) == 1,
                "fit of a null session");
        require(same_bits(b, fuzz::sentinel()) && it == -1 && conv == -1 &&
                    same_bits(obj, fuzz::sentinel()),
                "a refused call wrote an output");
        kovra_session_destroy(nullptr);
        break;
      }
      default:  // fits are the most varied call: give them two codes
        if (m.session != nullptr) fit(in, m);
        break;
    }
  }
  for (Model& m : models) kovra_session_destroy(m.session);
  return 0;
}
