// exact_columns.cpp: see exact_columns.h.
#include "exact_columns.h"

#include <cmath>

namespace kovra {
namespace path {

// Lists the interior unpenalised columns first, then, if asked, those whose penalty is negligible
// at their curvature; b decides which columns lie strictly inside their limits.
std::vector<int> columns_solved_exactly(const Prepared& prep,
                                        const std::vector<double>& b,
                                        const std::vector<CoefPenalty>& penalty,
                                        bool negligible) {
  const Standardized& st = prep.std;
  auto interior = [&](int j) {
    return b[j] > prep.lower[j] && b[j] < prep.upper[j];
  };
  std::vector<int> columns;
  for (int j : prep.unpenalised) {
    if (interior(j)) columns.push_back(j);
  }
  const std::size_t always = columns.size();
  const int m = static_cast<int>(b.size());
  for (int j = 0; j < m && negligible; ++j) {
    if (prep.pf[j] == 0.0 || !interior(j) ||
        !unpenalised_column(0.0, prep.lower[j], prep.upper[j])) {
      continue;
    }
    const double h = st.curvature[j];
    if (negligible_penalty(penalty[j], std::sqrt(h), h)) columns.push_back(j);
  }
  // The unpenalised columns were pushed first, so cutting back to their count drops just the
  // others: 2990 plus 20 exceeds 3000 and leaves 2990. Unpenalised columns alone may exceed the
  // limit.
  if (static_cast<int>(columns.size()) > kMostSolvedExactly) {
    columns.resize(always);
  }
  return columns;
}

}  // namespace path
}  // namespace kovra
