// fold_gram_design.h: a cross-validation fold whose Gram comes from the
// whole data's.
//
// A fold is fitted on the whole design with its held-out rows at weight 0,
// so nothing is copied. In Gram mode its Gram would cost n m^2 / 2 again for
// every fold; here it is the whole data's Gram, formed once, minus the
// held-out rows' part, which costs a K-th of that. Both are taken about the
// whole data's weighted means, so the subtraction keeps the digits a raw
// x'x would lose when means dwarf spreads; the fold's own centres then enter
// as a correction of the size of the fold's shift in mean. A fold whose
// held-out rows hold nearly all of a column's spread would keep only
// rounding from that subtraction: its Gram is formed from its own rows.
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
                 const std::vector<double>& held_u, bool mapped = false);

  // The fold's moments, and with them each column's mean shift that gram()
  // needs, while the column is at hand: on a file larger than memory a
  // second pass over the columns would read the file again.
  void moments(const double* w, double* mean, double* var) const override;

  void gram(const ColumnBlock& block, const double* w, double* out,
            const StopCheck& stop) const override;

 private:
  // Each column's spread on the fold is its whole-data part less its
  // held-out part, corrected by the fold's shift in mean; the digits that
  // survive are those of the result against the size of the terms. Below
  // half of them (2^-26 of the terms), Gram entries are too coarse for a
  // duality gap of 1e-7 taken on them to certify anything about the data.
  static constexpr double kKeptDigits = 1.0 / (1 << 26);
  // Whether any column of the block keeps fewer digits than that, from
  // each column's held-out sum of squares `held`.
  bool loses_digits(const ColumnBlock& block, const std::vector<double>& shift,
                    const std::vector<double>& offset,
                    const std::vector<double>& held) const;

  const double* full_gram_;
  const double* full_centre_;
  std::vector<int> held_;
  std::vector<double> root_held_u_;
  double kept_ = 1.0;  // 1 - sum of held_u: the fold's share of u
  // Each column's mean shift under the weights moments() was given.
  mutable std::vector<double> shift_;
  mutable std::vector<double> shift_weights_;
};

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_FOLD_GRAM_DESIGN_H
