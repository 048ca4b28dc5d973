// interrupt.cpp: see interrupt.h.
#include "interrupt.h"

#include "rcpp.h"

namespace {

// How often R is asked: often enough that Ctrl-C is answered well within
// half a second, rarely enough that the cost never shows.
constexpr std::chrono::milliseconds kPollInterval(20);

void check_interrupt(void* /* unused */) { R_CheckUserInterrupt(); }

}  // namespace

InterruptPoll::InterruptPoll()
    : next_check_(std::chrono::steady_clock::now() + kPollInterval) {}

kovra::StopCheck InterruptPoll::stop_check() {
  kovra::StopCheck check;
  check.requested = &InterruptPoll::poll;
  check.context = this;
  return check;
}

bool InterruptPoll::poll(void* self) {
  InterruptPoll* state = static_cast<InterruptPoll*>(self);
  if (state->interrupted_) return true;
  const auto now = std::chrono::steady_clock::now();
  if (now < state->next_check_) return false;
  state->next_check_ = now + kPollInterval;
  // FALSE when the check jumped out, that is when an interrupt was pending.
  if (R_ToplevelExec(check_interrupt, nullptr) == FALSE) {
    state->interrupted_ = true;
  }
  return state->interrupted_;
}

// END_RCPP turns this exception into R's interrupt condition, once the
// stack has unwound to the entry point.
void InterruptPoll::raise_if_interrupted() const {
  if (interrupted_) throw Rcpp::internal::InterruptedException();
}
