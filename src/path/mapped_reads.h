// mapped_reads.h: reading a memory-mapped file across its columns, row
// block by row block, without thrashing when the file exceeds memory.
//
// The Gram of a column-major design is formed a block of rows at a time,
// each block touching every column of it. When the design is a file mapped
// into memory and its pages are not resident, every touched column faults,
// and the kernel reads around each fault as much as its readahead window
// (several megabytes on some disks) for each column at once. Past a memory
// cap (a cgroup) those windows evict one another before they are used, and
// the file is read again for each block of rows. So, while such a pass
// runs, the mapping is marked random (no read-around) and the rows about
// to be read are requested ahead, a bounded slice of every column at a
// time: what is resident is those slices, not the file.
#ifndef KOVRA_PATH_MAPPED_READS_H
#define KOVRA_PATH_MAPPED_READS_H

#include <cstddef>

namespace kovra {
namespace path {

class MappedRowReads {
 public:
  // Columns cols[0..count) of the n-row store x (columns ld apart). With
  // `active` false (a matrix in ordinary memory) nothing is advised.
  MappedRowReads(const double* x, std::ptrdiff_t ld, int n, const int* cols,
                 int count, bool active);
  // Back to the kernel's ordinary readahead for later column-wise passes.
  ~MappedRowReads();
  MappedRowReads(const MappedRowReads&) = delete;
  MappedRowReads& operator=(const MappedRowReads&) = delete;

  // Before rows up to `last` (exclusive) are read: the slices up to one
  // slice beyond it are requested.
  void ahead(int last);

 private:
  void advise(int from, int to, int advice) const;

  const double* x_;
  std::ptrdiff_t ld_;
  int n_;
  const int* cols_;
  int count_;
  bool active_;
  int slice_ = 0;      // rows per slice requested at once
  int requested_ = 0;  // rows [0, requested_) have been requested
};

}  // namespace path
}  // namespace kovra

#endif  // KOVRA_PATH_MAPPED_READS_H
