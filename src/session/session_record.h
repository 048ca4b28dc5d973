// session_record.h: the fitting-session record, known only to src/session
// (and to the core's own tests). Everyone else holds an opaque pointer.
#ifndef KOVRA_SESSION_RECORD_H
#define KOVRA_SESSION_RECORD_H

#include <cstdint>
#include <vector>

#include "kovra_core.h"

// Invariants between calls:
//  - has_data: n > 0, p > 0, x holds n*p values, y holds n values,
//    lipschitz >= 1e-12 and step_size = 1 / (n * lipschitz);
//  - has_beta: has_data, and beta holds exactly p values fitted on the data
//    now loaded. A load clears has_beta but leaves beta itself alone.
struct kovra_session_t {
  bool has_data = false;
  bool has_beta = false;
  std::int32_t n = 0;
  std::int32_t p = 0;
  double lipschitz = 0.0;
  double step_size = 0.0;
  std::vector<double> x;     // n x p, column-major
  std::vector<double> y;     // n
  std::vector<double> beta;  // coefficients of the last successful fit
};

#endif  // KOVRA_SESSION_RECORD_H
