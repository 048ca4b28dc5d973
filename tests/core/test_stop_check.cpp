// test_stop_check.cpp: the stop check of the one-shot solver and of session
// fits, and the size limit and memory failures of a session load.
//
// A StopCheck is a plain function pointer with a context, so the tests
// drive it with a counter: one that never stops shows how often a loop asks
// and that asking changes nothing; one that stops at its k-th question
// shows what a stopped call leaves behind.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <new>
#include <vector>

#include "kovra_core.h"
#include "lasso_fista.h"
#include "session_fit.h"
#include "session_record.h"
#include "stop_check.h"
#include "test_support.h"

namespace {

using kovra_test::FitOutput;
using kovra_test::Problem;
using kovra_test::SameBits;

// Answers true from its `stop_at`-th question on (never when 0), counting
// every question.
struct Counter {
  long asked = 0;
  long stop_at = 0;
  kovra::StopCheck check() {
    kovra::StopCheck c;
    c.requested = [](void* self) {
      Counter* counter = static_cast<Counter*>(self);
      ++counter->asked;
      return counter->stop_at > 0 && counter->asked >= counter->stop_at;
    };
    c.context = this;
    return c;
  }
};

struct SessionDeleter {
  void operator()(kovra_session_t* s) const { kovra_session_destroy(s); }
};
using Session = std::unique_ptr<kovra_session_t, SessionDeleter>;

int one_shot(const Problem& prob, double lambda, int max_iter, double tol,
             FitOutput& out, const kovra::StopCheck& stop) {
  return kovra::lasso_fista(prob.X.data(), prob.y.data(), prob.n, prob.p,
                            lambda, max_iter, tol, out.beta.data(),
                            &out.iterations, &out.objective, &out.converged,
                            stop);
}

int session_fit(kovra_session_t* s, double lambda, int warm, int max_iter,
                double tol, FitOutput& out, const kovra::StopCheck& stop) {
  return kovra::session_fit(s, lambda, warm, max_iter, tol, out.beta.data(),
                            &out.iterations, &out.objective, &out.converged,
                            stop);
}

void expect_same_fit(const FitOutput& actual, const FitOutput& expected) {
  EXPECT_TRUE(SameBits(actual.beta, expected.beta));
  EXPECT_EQ(actual.iterations, expected.iterations);
  EXPECT_EQ(kovra_test::bits(actual.objective),
            kovra_test::bits(expected.objective));
  EXPECT_EQ(actual.converged, expected.converged);
}

void expect_unwritten(const FitOutput& out) {
  FitOutput fresh(static_cast<int>(out.beta.size()));
  expect_same_fit(out, fresh);
}

// Shapes from tiny (a question every few thousand iterations) to one whose
// iteration alone exceeds the work between two questions.
struct Shape {
  int n;
  int p;
};
const Shape kShapes[] = {{10, 5}, {60, 30}, {400, 300}, {1200, 500}};

TEST(StopCheck, AskingWithoutStoppingChangesNoBitOfAnyFit) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(::testing::Message() << shape.n << " x " << shape.p);
    const Problem prob = kovra_test::random_problem(shape.n, shape.p, 71);
    const double lambda = 0.05 * kovra_test::lambda_max(prob);
    // Enough multiply-adds for several questions whatever the shape.
    const int max_iter = static_cast<int>(
        1 + 8 * kovra::kWorkBetweenStopChecks / (2.0 * shape.n * shape.p));

    FitOutput plain(prob.p), asked(prob.p);
    Counter counter;
    ASSERT_EQ(kovra_test::fit_one_shot(prob, lambda, max_iter, 1e-300, plain),
              0);
    ASSERT_EQ(one_shot(prob, lambda, max_iter, 1e-300, asked, counter.check()),
              0);
    expect_same_fit(asked, plain);
    // Once kWorkBetweenStopChecks multiply-adds have been done since the
    // last question, so at most that plus one step's work apart (a fit may
    // also reach an exact fixed point early); never more than once per
    // power step or iteration.
    const double per_step = 2.0 * shape.n * shape.p;
    const double work = per_step * (100 + asked.iterations);
    EXPECT_GE(counter.asked,
              static_cast<long>(
                  work / (kovra::kWorkBetweenStopChecks + per_step)) - 2);
    EXPECT_LE(counter.asked, 100 + asked.iterations);

    Session plain_session(kovra_session_create());
    Session asked_session(kovra_session_create());
    for (kovra_session_t* s : {plain_session.get(), asked_session.get()}) {
      ASSERT_EQ(kovra_session_set_data(s, prob.X.data(), prob.y.data(),
                                       prob.n, prob.p), 0);
    }
    for (int warm = 0; warm <= 1; ++warm) {
      FitOutput a(prob.p), b(prob.p);
      ASSERT_EQ(kovra_session_fit(plain_session.get(), lambda, warm, max_iter,
                                  1e-300, a.beta.data(), &a.iterations,
                                  &a.objective, &a.converged), 0);
      ASSERT_EQ(session_fit(asked_session.get(), lambda, warm, max_iter,
                            1e-300, b, counter.check()), 0);
      expect_same_fit(b, a);
    }
    EXPECT_TRUE(SameBits(asked_session->beta, plain_session->beta));
  }
}

TEST(StopCheck, AStoppedOneShotFitWritesNothing) {
  // Stopped in the eigenvalue estimate (first question) and in FISTA.
  const Problem prob = kovra_test::random_problem(1200, 500, 72);
  const double lambda = 0.05 * kovra_test::lambda_max(prob);
  for (long stop_at : {1L, 3L, 150L}) {
    SCOPED_TRACE(::testing::Message() << "stopped at question " << stop_at);
    Counter counter;
    counter.stop_at = stop_at;
    FitOutput out(prob.p);
    EXPECT_EQ(one_shot(prob, lambda, 1000000, 1e-300, out, counter.check()),
              kovra::kStatusStopped);
    EXPECT_EQ(counter.asked, stop_at);  // it left at once
    expect_unwritten(out);
  }
}

TEST(StopCheck, AStoppedSessionFitKeepsTheLastFinishedFit) {
  const Problem prob = kovra_test::random_problem(1200, 500, 73);
  const double lambda = 0.1 * kovra_test::lambda_max(prob);
  Session s(kovra_session_create());
  ASSERT_EQ(kovra_session_set_data(s.get(), prob.X.data(), prob.y.data(),
                                   prob.n, prob.p), 0);
  FitOutput finished(prob.p);
  ASSERT_EQ(kovra_session_fit(s.get(), lambda, 0, 100000, 1e-10,
                              finished.beta.data(), &finished.iterations,
                              &finished.objective, &finished.converged), 0);
  const std::vector<double> x = s->x, y = s->y, beta = s->beta;

  for (int warm = 0; warm <= 1; ++warm) {
    Counter counter;
    counter.stop_at = 5;
    FitOutput out(prob.p);
    EXPECT_EQ(session_fit(s.get(), lambda / 10, warm, 1000000, 1e-300, out,
                          counter.check()), kovra::kStatusStopped);
    expect_unwritten(out);
    EXPECT_TRUE(s->has_data);
    EXPECT_TRUE(s->has_beta);
    EXPECT_TRUE(SameBits(s->beta, beta));
    EXPECT_TRUE(SameBits(s->x, x));
    EXPECT_TRUE(SameBits(s->y, y));
  }
  // The next warm start begins at the finished fit's optimum.
  FitOutput again(prob.p);
  ASSERT_EQ(kovra_session_fit(s.get(), lambda, 1, 100000, 1e-8,
                              again.beta.data(), &again.iterations,
                              &again.objective, &again.converged), 0);
  EXPECT_EQ(again.iterations, 2);
}

// ---- Loads too large for memory ---------------------------------------------

TEST(SessionLoadSize, SizesBeyondAddressingAreRefusedAndChangeNothing) {
  const Problem prob = kovra_test::random_problem(20, 4, 74);
  const struct {
    int n;
    int p;
  } sizes[] = {{INT_MAX, 1 << 30}, {1 << 30, INT_MAX}, {INT_MAX, INT_MAX}};
  Session s(kovra_session_create());
  ASSERT_EQ(kovra_session_set_data(s.get(), prob.X.data(), prob.y.data(),
                                   prob.n, prob.p), 0);
  const std::vector<double> x = s->x;
  for (const auto& size : sizes) {
    SCOPED_TRACE(::testing::Message() << size.n << " x " << size.p);
    // The buffers hold 80 values: a refusal must come before any read.
    EXPECT_EQ(kovra_session_set_data(s.get(), prob.X.data(), prob.y.data(),
                                     size.n, size.p), 1);
    EXPECT_TRUE(s->has_data);
    EXPECT_EQ(s->n, prob.n);
    EXPECT_EQ(s->p, prob.p);
    EXPECT_TRUE(SameBits(s->x, x));
  }
}

TEST(SessionLoadSize, SizesBeyondMemoryThrowBadAllocAndLeaveNoData) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer ends the process on an impossible "
                  "allocation instead of throwing";
#endif
  const Problem prob = kovra_test::random_problem(20, 4, 75);
  Session s(kovra_session_create());
  ASSERT_EQ(kovra_session_set_data(s.get(), prob.X.data(), prob.y.data(),
                                   prob.n, prob.p), 0);
  // 2^59 and 2^56 doubles: addressable, but no machine has the memory.
  const int sizes[][2] = {{INT_MAX, 1 << 28}, {1 << 28, 1 << 28}};
  for (const auto& size : sizes) {
    EXPECT_THROW(kovra_session_set_data(s.get(), prob.X.data(), prob.y.data(),
                                        size[0], size[1]),
                 std::bad_alloc);
    EXPECT_FALSE(s->has_data);
    EXPECT_FALSE(s->has_beta);
    FitOutput out(prob.p);
    EXPECT_EQ(kovra_session_fit(s.get(), 0.1, 0, 100, 1e-7, out.beta.data(),
                                &out.iterations, &out.objective,
                                &out.converged), 1);
    expect_unwritten(out);
  }
  // A complete load makes the session usable again.
  EXPECT_EQ(kovra_session_set_data(s.get(), prob.X.data(), prob.y.data(),
                                   prob.n, prob.p), 0);
  EXPECT_TRUE(s->has_data);
}

}  // namespace
