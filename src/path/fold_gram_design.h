// fold_gram_design.h: a cross-validation fold whose Gram comes from the
// whole data's.
//
// A fold is fitted on the whole design with its held-out rows at weight 0,
// so nothing is copied. In Gram mode its Gram would cost n m^2 / 2 again for
// every fold; here it is the whole data's Gram, formed once, minus the
// held-out rows' part, which costs a K-th of that. Both are taken about the
// whole data's weighted means, so the subtraction keeps the digits a raw
// x'x would lose when means dwarf spreads; the fold's own centres then enter
// as a correction of the size of the fold's shift in mean.
#ifndef KOVRA_PATH_FOLD_GRAM_DESIGN_H
#define KOVRA_PATH_FOLD_GRAM_DESIGN_H

#include <vector>

#include "dense_design.h"

namespace kovra {
namespace path {

// The whole data's Gram about its weighted means, for weights u summing to
// 1: gram = sum_i u_i (x_ij - m_j)(x_ik - m_k) (p x p, column-major) and
// centre = m (p values); unfinished if `stop` answered true.
void centred_gram(const DenseDesign& x, const double* u, double* centre,
                  double* gram, const StopCheck& stop);

// The weights a fold is fitted with: `weights` (n values, or null for
// equal weights) with its held-out rows set to 0.
std::vector<double> fold_weights(const double* weights, int n,
                                 const std::vector<int>& held);

class FoldGramDesign : public DenseDesign {
 public:
  // x: the whole n x p design, columns ld apart. gram, centre: centred_gram() of x under the
  // weights u, kept by the caller. held: the held-out rows, increasing;
  // held_u: their weights u_i. The fold must be fitted with weights
  // proportional to u on the other rows and 0 on these (fold_weights()).
  FoldGramDesign(const double* x, int n, int p, std::ptrdiff_t ld,
                 const double* gram,
                 const double* centre, std::vector<int> held,
                 const std::vector<double>& held_u);

  void gram(const ColumnBlock& block, const double* w, double* out,
            const StopCheck& stop) const override;

 private:
  const double* full_gram_;
  const double* full_centre_;
  std::vector<int> held_;
  std::vector<double> root_held_u_;
  double kept_ = 1.0;  // 1 - sum of held_u: the fold's share of u
};

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_FOLD_GRAM_DESIGN_H
