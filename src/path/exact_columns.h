// exact_columns.h: the columns a family with a curved loss (the GLMs, Cox)
// solves exactly, the others held, before a certificate, and leaves out of
// its dual point.
//
// Those are the unpenalised columns strictly inside their limits, whose
// gradients must vanish for any dual point to exist, and (with
// `negligible`) the columns whose penalty is too small to tell from
// rounding (negligible_penalty()): their conditions, |g_j| <= a tiny
// penalty, only an exact solve can meet. Past kMostSolvedExactly columns
// only the unpenalised ones are solved, so that an exact solve never costs
// more than a few seconds.
#ifndef KOVRA_PATH_EXACT_COLUMNS_H
#define KOVRA_PATH_EXACT_COLUMNS_H

#include <vector>

#include "penalty.h"
#include "prepare.h"

namespace kovra {
namespace path {

constexpr int kMostSolvedExactly = 3000;

std::vector<int> columns_solved_exactly(const Prepared& prep,
                                        const std::vector<double>& b,
                                        const std::vector<CoefPenalty>& penalty,
                                        bool negligible);

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_EXACT_COLUMNS_H
