// interrupt.h: Ctrl-C for native loops, without jumping over C++ frames.
//
// R delivers an interrupt by a longjmp out of R_CheckUserInterrupt(), which
// would skip the destructors of every C++ frame in between. InterruptPoll
// runs that check inside R_ToplevelExec(), where the jump ends, and only
// remembers that it happened; the loop then returns normally and the entry
// point calls raise_if_interrupted(), inside BEGIN_RCPP/END_RCPP.
#ifndef KOVRA_INTERRUPT_H
#define KOVRA_INTERRUPT_H

#include <chrono>

#include "stop_check.h"

class InterruptPoll {
 public:
  InterruptPoll();
  // A StopCheck for the native loops, valid while this object lives.
  kovra::StopCheck stop_check();
  bool interrupted() const { return interrupted_; }
  // Signals R's interrupt condition if the user pressed Ctrl-C during the
  // loop (by an exception that END_RCPP turns into the condition).
  void raise_if_interrupted() const;

 private:
  static bool poll(void* self);
  std::chrono::steady_clock::time_point next_check_;
  bool interrupted_ = false;
};

#endif  // KOVRA_INTERRUPT_H
