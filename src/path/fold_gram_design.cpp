// fold_gram_design.cpp: see fold_gram_design.h.
//
// With a_ij = x_ij - m_j and the fold's weights w (u / kept on its rows),
//   S = sum_i w_i a_ij a_ik = (G - H) / kept,  H the held-out rows' part,
// and for the block's centres c_j, with d_j = c_j - m_j and
// e_j = sum_i w_i a_ij (the fold's mean minus m_j),
//   sum_i w_i (x_ij - c_j)(x_ik - c_k) = S_jk - d_j e_k - d_k e_j + d_j d_k.
#include "fold_gram_design.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "gram_kernel.h"
#include "mapped_reads.h"

namespace kovra {
namespace path {

void centred_gram(const DenseDesign& x, const double* u, double* centre,
                  double* gram, const StopCheck& stop) {
  const int p = x.p();
  std::vector<double> var(p);
  x.moments(u, centre, var.data());
  std::vector<int> cols(p);
  for (int j = 0; j < p; ++j) cols[j] = j;
  const std::vector<double> ones(p, 1.0);
  x.gram(ColumnBlock{cols.data(), centre, ones.data(), p}, u, gram, stop);
}

FoldGramDesign::FoldGramDesign(const double* x, int n, int p,
                               std::ptrdiff_t ld, const double* gram, const double* centre,
                               std::vector<int> held,
                               const std::vector<double>& held_u,
                               bool mapped)
    : DenseDesign(x, n, p, ld, mapped),
      full_gram_(gram),
      full_centre_(centre),
      held_(std::move(held)),
      root_held_u_(held_u.size()) {
  for (std::size_t r = 0; r < held_u.size(); ++r) {
    kept_ -= held_u[r];
    root_held_u_[r] = std::sqrt(held_u[r]);
  }
}

std::vector<double> fold_weights(const double* weights, int n,
                                 const std::vector<int>& held) {
  std::vector<double> w(n, 1.0);
  if (weights != nullptr) w.assign(weights, weights + n);
  for (int i : held) w[i] = 0.0;
  return w;
}

bool FoldGramDesign::loses_digits(const ColumnBlock& block,
                                  const std::vector<double>& shift,
                                  const std::vector<double>& offset,
                                  const std::vector<double>& held) const {
  const std::size_t p = static_cast<std::size_t>(this->p());
  for (int c = 0; c < block.count; ++c) {
    const int j = block.cols[c];
    const double whole = full_gram_[static_cast<std::size_t>(j) * p + j];
    const double centred = (whole - held[c]) / kept_ -
                           2.0 * offset[c] * shift[c] + offset[c] * offset[c];
    const double size = (whole + held[c]) / kept_ +
                        2.0 * std::fabs(offset[c] * shift[c]) +
                        offset[c] * offset[c];
    if (!(centred > kKeptDigits * size)) return true;
  }
  return false;
}

void FoldGramDesign::moments(const double* w, double* mean,
                             double* var) const {
  const int n = this->n();
  const int p = this->p();
  shift_.resize(p);
  for (int j = 0; j < p; ++j) {
    column_moments(j, w, mean + j, var + j);
    shift_[j] = centred_dot(j, full_centre_[j], nullptr, w);
  }
  shift_weights_.assign(w, w + n);
}

void FoldGramDesign::gram(const ColumnBlock& block, const double* w,
                          double* out, const StopCheck& stop) const {
  const int k = block.count;
  const std::size_t p = static_cast<std::size_t>(this->p());
  const std::size_t ku = static_cast<std::size_t>(k);
  // The fold's mean shift per column, from the rows it keeps: as moments()
  // found it if the weights are those it was given.
  const bool known =
      static_cast<int>(shift_weights_.size()) == n() &&
      std::equal(shift_weights_.begin(), shift_weights_.end(), w);
  std::vector<double> shift(k), offset(k);
  for (int c = 0; c < k; ++c) {
    const double m = full_centre_[block.cols[c]];
    shift[c] = known ? shift_[block.cols[c]]
                     : centred_dot(block.cols[c], m, nullptr, w);
    offset[c] = block.centre[c] - m;
  }
  // -G on the upper triangle; the held-out rows' part is added to it, and
  // each column's held-out sum of squares is kept on the way (the rows are
  // read once: on a file larger than memory every read of them is a pass).
  for (int b = 0; b < k; ++b) {
    const double* column =
        full_gram_ + static_cast<std::size_t>(block.cols[b]) * p;
    for (int a = 0; a <= b; ++a) out[b * ku + a] = -column[block.cols[a]];
  }
  const int held = static_cast<int>(held_.size());
  std::vector<double> held_squares(k, 0.0);
  if (held > 0) {
    const GramRoute route = gram_route(held, k);
    const int rows_per_block = std::min(held, gram_block_rows(k));
    std::vector<double> buffer(static_cast<std::size_t>(rows_per_block) * k);
    MappedRowReads reads(data(), ld(), n(), block.cols, k, mapped());
    for (int start = 0; start < held; start += rows_per_block) {
      const int rows = std::min(rows_per_block, held - start);
      if (stop()) return;
      reads.ahead(held_[start + rows - 1] + 1);
      for (int c = 0; c < k; ++c) {
        const double* x = column(block.cols[c]);
        const double m = full_centre_[block.cols[c]];
        double* to = buffer.data() + static_cast<std::size_t>(c) * rows;
        double squares = held_squares[c];
        for (int r = 0; r < rows; ++r) {
          to[r] = (x[held_[start + r]] - m) * root_held_u_[start + r];
          squares += to[r] * to[r];
        }
        held_squares[c] = squares;
      }
      gram_upper(route, rows, k, buffer.data(), rows, out, k);
    }
  }
  // A column whose spread lies mostly in the held-out rows keeps too few
  // digits through the subtraction: that fold's Gram comes from its own
  // rows instead, at the cost of the whole data's Gram once more.
  if (loses_digits(block, shift, offset, held_squares)) {
    DenseDesign::gram(block, w, out, stop);
    return;
  }
  for (int b = 0; b < k; ++b) {
    for (int a = 0; a <= b; ++a) {
      const double s = -out[b * ku + a] / kept_;
      const double centred = s - offset[a] * shift[b] - offset[b] * shift[a] +
                             offset[a] * offset[b];
      const double v = centred / (block.scale[a] * block.scale[b]);
      out[b * ku + a] = v;
      out[a * ku + b] = v;
    }
  }
}

}  // namespace path
}  // namespace kovra
