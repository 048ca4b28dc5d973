// mapped_reads.cpp: see mapped_reads.h.
#include "mapped_reads.h"

#include <algorithm>
#include <cstdint>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#include <unistd.h>
#define KOVRA_HAS_MADVISE 1
#endif

namespace kovra {
namespace path {

namespace {

// Bytes requested ahead over all columns of a pass: small beside any memory
// a fit could run in, large enough that each column's slice is read in one
// request of many pages.
constexpr double kAheadBytes = 32.0 * 1024 * 1024;

enum Advice { kNormal, kRandom, kWillNeed };

}  // namespace

MappedRowReads::MappedRowReads(const double* x, std::ptrdiff_t ld, int n,
                               const int* cols, int count, bool active)
    : x_(x), ld_(ld), n_(n), cols_(cols), count_(count),
      active_(active && count > 0 && n > 0) {
  if (!active_) return;
  const double per_row = 8.0 * count_;
  slice_ = static_cast<int>(std::min<double>(
      n_, std::max(1024.0, kAheadBytes / per_row)));
  advise(0, n_, kRandom);
}

MappedRowReads::~MappedRowReads() {
  if (active_) advise(0, n_, kNormal);
}

void MappedRowReads::ahead(int last) {
  if (!active_) return;
  const int want = std::min<std::int64_t>(
      n_, static_cast<std::int64_t>(last) + slice_);
  while (requested_ < want) {
    const int to = std::min(n_, requested_ + slice_);
    advise(requested_, to, kWillNeed);
    requested_ = to;
  }
}

void MappedRowReads::advise(int from, int to, int advice) const {
#ifdef KOVRA_HAS_MADVISE
  static const std::uintptr_t page =
      static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const int how = advice == kRandom   ? POSIX_MADV_RANDOM
                  : advice == kWillNeed ? POSIX_MADV_WILLNEED
                                        : POSIX_MADV_NORMAL;
  // Advice is a hint: a failure leaves the reads correct, only slower.
  const auto advise_range = [&](const double* from_value,
                                const double* to_value) {
    const std::uintptr_t begin =
        reinterpret_cast<std::uintptr_t>(from_value) / page * page;
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(to_value);
    posix_madvise(reinterpret_cast<void*>(begin), end - begin, how);
  };
  if (advice != kWillNeed) {
    // One range from the first column to the last: advice that changes
    // how a mapping is read splits it where it starts and ends, and one
    // split per column of a window (columns apart by more than their rows)
    // could use up the process's count of mappings.
    const int first = *std::min_element(cols_, cols_ + count_);
    const int last = *std::max_element(cols_, cols_ + count_);
    advise_range(x_ + static_cast<std::ptrdiff_t>(first) * ld_ + from,
                 x_ + static_cast<std::ptrdiff_t>(last) * ld_ + to);
    return;
  }
  for (int c = 0; c < count_; ++c) {
    const double* column = x_ + static_cast<std::ptrdiff_t>(cols_[c]) * ld_;
    advise_range(column + from, column + to);
  }
#else
  (void)from;
  (void)to;
  (void)advice;
#endif
}

}  // namespace path
}  // namespace kovra
