// test_session.cpp: the fitting-session record, loading and warm/cold fits.
//
// The record's fields are inspected directly (session_record.h) to follow
// its state; warm starts are told from cold ones by their iteration counts
// on problems that take many iterations from zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kovra_core.h"
#include "lipschitz.h"
#include "session_record.h"
#include "test_support.h"

namespace {

using kovra_test::FitOutput;
using kovra_test::Identical;
using kovra_test::IdenticalVectors;
using kovra_test::kInf;
using kovra_test::kNaN;
using kovra_test::Problem;
using kovra_test::SameBits;

// Ties the C-style create and destroy pair to scope, so a session is also released when a failed
// ASSERT returns from a test early.
struct SessionDeleter {
  void operator()(kovra_session_t* s) const { kovra_session_destroy(s); }
};
using Session = std::unique_ptr<kovra_session_t, SessionDeleter>;

Session new_session() { return Session(kovra_session_create()); }

// Passes the problem's own n and p, not the vectors' lengths. Longer buffers are therefore
// accepted and their tails lie outside the stated size, which the padding test relies on.
int load(kovra_session_t* s, const Problem& prob) {
  return kovra_session_set_data(s, prob.X.data(), prob.y.data(), prob.n, prob.p);
}

// `out.beta` must already hold one value for each loaded column, because the session is given only
// a bare pointer. Callers size it by constructing FitOutput with p.
int fit(kovra_session_t* s, double lambda, int warm, int max_iter, double tol,
        FitOutput& out) {
  return kovra_session_fit(s, lambda, warm, max_iter, tol, out.beta.data(),
                           &out.iterations, &out.objective, &out.converged);
}

// Column-major diag(3, 1) with y = (3, 1). X'X is diag(9, 1), so the largest eigenvalue is 9 and
// the expected constants can be worked out by hand.
Problem diagonal_problem() { return Problem{2, 2, {3, 0, 0, 1}, {3, 1}}; }

::testing::AssertionResult SameRecord(const kovra_session_t& a,
                                      const kovra_session_t& b) {
  // Doubles are compared by their bits, so a NaN matches itself and 0.0 does not match -0.0.
  // `beta` is compared further down even when has_beta is false, since stale coefficients are part
  // of the record too.
  if (a.has_data != b.has_data || a.has_beta != b.has_beta || a.n != b.n ||
      a.p != b.p || kovra_test::bits(a.lipschitz) != kovra_test::bits(b.lipschitz) ||
      kovra_test::bits(a.step_size) != kovra_test::bits(b.step_size)) {
    return ::testing::AssertionFailure() << "flags, sizes or constants differ";
  }
  ::testing::AssertionResult x = SameBits(a.x, b.x);
  if (!x) return ::testing::AssertionFailure() << "x: " << x.message();
  ::testing::AssertionResult y = SameBits(a.y, b.y);
  if (!y) return ::testing::AssertionFailure() << "y: " << y.message();
  ::testing::AssertionResult beta = SameBits(a.beta, b.beta);
  if (!beta) return ::testing::AssertionFailure() << "beta: " << beta.message();
  return ::testing::AssertionSuccess();
}

// Demands the same path as well as the same answer: equal bits and an equal iteration count mean
// both fits started from the same point and took the same steps.
void expect_same_fit(const FitOutput& actual, const FitOutput& expected) {
  EXPECT_TRUE(SameBits(actual.beta, expected.beta));
  EXPECT_EQ(actual.iterations, expected.iterations);
  EXPECT_EQ(kovra_test::bits(actual.objective), kovra_test::bits(expected.objective));
  EXPECT_EQ(actual.converged, expected.converged);
}

// A session fitted to convergence on a problem that needs many iterations
// from zero; a warm refit with a looser tolerance stops in iteration 2.
struct FittedSession {
  // Uses EXPECT throughout because gtest's ASSERT macros return from the enclosing function and
  // cannot be used in a constructor. A failed load or fit is thus reported, but the test body
  // still runs.
  FittedSession() : prob(kovra_test::random_problem(30, 10, 31)), session(new_session()) {
    lambda = 0.1 * kovra_test::lambda_max(prob);
    FitOutput out(prob.p);
    EXPECT_EQ(load(session.get(), prob), 0);
    EXPECT_EQ(fit(session.get(), lambda, 0, 100000, 1e-12, out), 0);
    EXPECT_GT(out.iterations, 20);  // so 2 iterations can only mean warm
    stored = out.beta;
  }
  // The warm refit that shows the stored coefficients are still in use.
  void expect_warm_refit_from_stored() {
    // This is itself a fit, so it replaces the session's coefficients with its own. Compare the
    // record with an earlier copy before calling it, not after.
    FitOutput out(prob.p);
    ASSERT_EQ(fit(session.get(), lambda, 1, 100000, 1e-8, out), 0);
    // A warm start's first iteration is not tested for convergence, so 2 is the least a converged
    // warm fit can report. A cold start at this penalty needed more than 20 even at its own
    // tolerance.
    EXPECT_EQ(out.iterations, 2);
    EXPECT_EQ(out.converged, 1);
    for (int j = 0; j < prob.p; ++j) EXPECT_NEAR(out.beta[j], stored[j], 1e-9);
  }
  Problem prob;
  Session session;
  double lambda;
  // A separate copy of the tight 1e-12 solution, which stays fixed while later fits overwrite the
  // session's own coefficients.
  std::vector<double> stored;
};

// ---- Record and lifecycle -------------------------------------------------

TEST(Session, CreateGivesAnEmptyRecordAndDestroyAcceptsNull) {
  kovra_session_t* s = kovra_session_create();
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(s->has_data);
  EXPECT_FALSE(s->has_beta);
  EXPECT_EQ(s->n, 0);
  EXPECT_EQ(s->p, 0);
  EXPECT_TRUE(Identical(s->lipschitz, 0.0));
  EXPECT_TRUE(Identical(s->step_size, 0.0));
  EXPECT_TRUE(s->x.empty());
  EXPECT_TRUE(s->y.empty());
  EXPECT_TRUE(s->beta.empty());
  kovra_session_destroy(s);
  kovra_session_destroy(nullptr);
}

// The expected record after one step. `beta_length` is kept apart from `p` because a load leaves
// the previous coefficients in place, so the two can differ until the next fit.
struct RecordState {
  bool has_data;
  bool has_beta;
  int n;
  int p;
  double lipschitz;
  double step_size;
  std::size_t beta_length;
};

// One entry of a script run in order on a single session; each expected state depends on all the
// steps before it.
struct Step {
  std::string what;
  std::function<int(kovra_session_t*)> action;
  int status;
  RecordState after;
};

// Runs one session through a fixed script of loads and fits. The expected constants follow from
// the largest eigenvalue of X'X: lipschitz is that value over n, and step_size is 1 / (n
// lipschitz). For diag(3, 1) this gives 9 / 2 = 4.5 and 1 / 9; for the column (3, 4) it gives 25 /
// 2 = 12.5 and 1 / 25 = 0.04.
TEST(Session, RecordStateThroughLoadsAndFits) {
  const Problem diag = diagonal_problem();
  const Problem column{2, 1, {3, 4}, {1, -1}};
  const Problem single{1, 1, {2}, {5}};
  // With no column to give a positive eigenvalue, the expected lipschitz is the small floor 1e-12
  // rather than 0, which keeps the step finite: 1 / (3 * 1e-12) for n = 3.
  const Problem zero{3, 2, {0, 0, 0, 0, 0, 0}, {1, 2, 3}};
  auto load_of = [](const Problem& prob) {
    return [prob](kovra_session_t* s) { return load(s, prob); };
  };
  // `p` sizes the output buffer, so it must match the width loaded at that point in the script.
  // Both values are captured by copy because the action runs after this call's parameters are
  // gone.
  auto fit_of = [](int p, int warm) {
    return [p, warm](kovra_session_t* s) {
      FitOutput out(p);
      return fit(s, 0.1, warm, 1000, 1e-8, out);
    };
  };
  const std::vector<Step> script = {
      {"fit before any load", fit_of(2, 0), 1, {false, false, 0, 0, 0.0, 0.0, 0}},
      {"warm fit before any load", fit_of(2, 1), 1, {false, false, 0, 0, 0.0, 0.0, 0}},
      {"load diag(3, 1)", load_of(diag), 0, {true, false, 2, 2, 4.5, 1.0 / 9, 0}},
      {"fit", fit_of(2, 0), 0, {true, true, 2, 2, 4.5, 1.0 / 9, 2}},
      {"warm fit", fit_of(2, 1), 0, {true, true, 2, 2, 4.5, 1.0 / 9, 2}},
      // The old coefficients stay, two of them, behind a cleared flag.
      {"load one column", load_of(column), 0, {true, false, 2, 1, 12.5, 0.04, 2}},
      {"warm fit on the new width", fit_of(1, 1), 0, {true, true, 2, 1, 12.5, 0.04, 1}},
      {"load 1 x 1", load_of(single), 0, {true, false, 1, 1, 4.0, 0.25, 1}},
      {"load zero matrix", load_of(zero), 0, {true, false, 3, 2, 1e-12, 1.0 / 3e-12, 1}},
      {"fit on zero matrix", fit_of(2, 0), 0, {true, true, 3, 2, 1e-12, 1.0 / 3e-12, 2}},
  };
  Session session = new_session();
  kovra_session_t* s = session.get();
  for (const Step& step : script) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(step.action(s), step.status);
    const RecordState& e = step.after;
    EXPECT_EQ(s->has_data, e.has_data);
    EXPECT_EQ(s->has_beta, e.has_beta);
    EXPECT_EQ(s->n, e.n);
    EXPECT_EQ(s->p, e.p);
    // The tolerance is relative to the expected value. Before any load that value is 0, so the
    // tolerance is 0 as well and only an exact zero passes.
    EXPECT_NEAR(s->lipschitz, e.lipschitz, 1e-14 * e.lipschitz);
    EXPECT_NEAR(s->step_size, e.step_size, 1e-14 * e.step_size);
    EXPECT_EQ(s->beta.size(), e.beta_length);
    if (s->has_data) {
      EXPECT_EQ(s->x.size(), static_cast<std::size_t>(s->n) * s->p);
      EXPECT_EQ(s->y.size(), static_cast<std::size_t>(s->n));
    }
  }
}

// Checks bits rather than closeness: the record holds the data as given, with no centring or
// scaling applied on the way in.
TEST(Session, LoadKeepsExactCopiesOfTheData) {
  const Problem prob = kovra_test::random_problem(7, 3, 41);
  Session session = new_session();
  ASSERT_EQ(load(session.get(), prob), 0);
  EXPECT_TRUE(SameBits(session->x, prob.X));
  EXPECT_TRUE(SameBits(session->y, prob.y));
}

// ---- Refused loads ----------------------------------------------------------

struct RefusedLoadCase {
  std::string name;
  bool null_session;
  bool null_X;
  bool null_y;
  // Passed in place of the other problem's own sizes, so that a bad size can be combined with
  // valid pointers.
  int n;  // the other problem has n = 12, p = 4
  int p;
};

// Failure messages name the case (and read no padding bytes).
void PrintTo(const RefusedLoadCase& c, std::ostream* os) { *os << c.name; }

class RefusedLoadTest : public ::testing::TestWithParam<RefusedLoadCase> {};

TEST_P(RefusedLoadTest, ChangesNothingInAFittedSession) {
  const RefusedLoadCase& c = GetParam();
  FittedSession fitted;
  const Problem other = kovra_test::random_problem(12, 4, 32);
  // Copies the record by value, so what the refused call does to the session cannot alter the copy
  // it is compared with.
  const kovra_session_t before = *fitted.session;
  // The data offered differ from the fitted problem in both size and values, so even a partial
  // load would show up in the comparison that follows.
  EXPECT_EQ(kovra_session_set_data(c.null_session ? nullptr : fitted.session.get(),
                                    c.null_X ? nullptr : other.X.data(),
                                    c.null_y ? nullptr : other.y.data(), c.n, c.p),
            1);
  EXPECT_TRUE(SameRecord(*fitted.session, before));
  fitted.expect_warm_refit_from_stored();
}

TEST_P(RefusedLoadTest, LeavesANewSessionEmpty) {
  const RefusedLoadCase& c = GetParam();
  Session session = new_session();
  const Problem other = kovra_test::random_problem(12, 4, 32);
  const kovra_session_t before = *session;
  EXPECT_EQ(kovra_session_set_data(c.null_session ? nullptr : session.get(),
                                   c.null_X ? nullptr : other.X.data(),
                                   c.null_y ? nullptr : other.y.data(), c.n, c.p),
            1);
  // The record must still be empty after the refusal, and the fit below confirms it from the
  // outside: it returns 1, just as it does before any load.
  EXPECT_TRUE(SameRecord(*session, before));
  FitOutput out(4);
  EXPECT_EQ(fit(session.get(), 0.1, 0, 100, 1e-8, out), 1);
}

// Each case has one fault and is valid in every other argument, so the status of 1 can be put down
// to that fault alone.
INSTANTIATE_TEST_SUITE_P(
    Session, RefusedLoadTest,
    ::testing::Values(RefusedLoadCase{"null_session", true, false, false, 12, 4},
                      RefusedLoadCase{"null_X", false, true, false, 12, 4},
                      RefusedLoadCase{"null_y", false, false, true, 12, 4},
                      RefusedLoadCase{"n_zero", false, false, false, 0, 4},
                      RefusedLoadCase{"n_negative", false, false, false, -12, 4},
                      RefusedLoadCase{"p_zero", false, false, false, 12, 0},
                      RefusedLoadCase{"p_negative", false, false, false, 12, -4}),
    [](const ::testing::TestParamInfo<RefusedLoadCase>& info) { return info.param.name; });

// ---- Refused fits -------------------------------------------------------------

struct RefusedFitCase {
  std::string name;
  double lambda;
  int max_iter;
  double tol;
  bool null_session;
  bool null_beta;
  bool null_iterations;
  bool null_objective;
  bool null_converged;
};

// Builds a case with every pointer valid, leaving the scalars as the only possible reason for a
// refusal.
RefusedFitCase bad_scalars(const std::string& name, double lambda, int max_iter,
                           double tol) {
  return RefusedFitCase{name, lambda, max_iter, tol, false, false, false, false, false};
}
// `which` picks the single pointer to be null, in the order session, beta, iterations, objective,
// converged. The scalars are acceptable ones, so the null is the only ground for refusal.
RefusedFitCase null_pointer(const std::string& name, int which) {
  RefusedFitCase c = bad_scalars(name, 0.1, 100, 1e-8);
  c.null_session = which == 0;
  c.null_beta = which == 1;
  c.null_iterations = which == 2;
  c.null_objective = which == 3;
  c.null_converged = which == 4;
  return c;
}

// Failure messages name the case (and read no padding bytes).
void PrintTo(const RefusedFitCase& c, std::ostream* os) { *os << c.name; }

class RefusedFitTest : public ::testing::TestWithParam<RefusedFitCase> {};

TEST_P(RefusedFitTest, WritesNothingAndKeepsTheStoredCoefficients) {
  const RefusedFitCase& c = GetParam();
  FittedSession fitted;
  const kovra_session_t before = *fitted.session;
  // Fills the outputs with recognisable values. The -7 and -9 checked below are the ones FitOutput
  // itself starts from, so finding all of them unchanged shows that the refused call wrote
  // nothing.
  FitOutput out(fitted.prob.p, 42.5);
  out.objective = -3.25;
  const int status = kovra_session_fit(
      c.null_session ? nullptr : fitted.session.get(), c.lambda, 1, c.max_iter, c.tol,
      c.null_beta ? nullptr : out.beta.data(),
      c.null_iterations ? nullptr : &out.iterations,
      c.null_objective ? nullptr : &out.objective,
      c.null_converged ? nullptr : &out.converged);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(SameBits(out.beta, std::vector<double>(fitted.prob.p, 42.5)));
  EXPECT_EQ(out.iterations, -7);
  EXPECT_EQ(kovra_test::bits(out.objective), kovra_test::bits(-3.25));
  EXPECT_EQ(out.converged, -9);
  EXPECT_TRUE(SameRecord(*fitted.session, before));
  // Comes last because it fits again and so changes the record. Stopping in iteration 2 near the
  // saved solution shows the stored coefficients survived the refusal.
  fitted.expect_warm_refit_from_stored();
}

// Negative penalties are refused, -Inf among them, but NaN and +Inf are accepted as penalties and
// have their own test below. For the tolerance it is NaN that is refused, while +Inf is accepted.
INSTANTIATE_TEST_SUITE_P(
    Session, RefusedFitTest,
    ::testing::Values(bad_scalars("lambda_minus_one", -1.0, 100, 1e-8),
                      bad_scalars("lambda_minus_inf", -kInf, 100, 1e-8),
                      bad_scalars("max_iter_zero", 0.1, 0, 1e-8),
                      bad_scalars("max_iter_negative", 0.1, -1, 1e-8),
                      bad_scalars("tol_zero", 0.1, 100, 0.0),
                      bad_scalars("tol_negative", 0.1, 100, -1e-8),
                      bad_scalars("tol_nan", 0.1, 100, kNaN),
                      null_pointer("null_session", 0), null_pointer("null_beta_out", 1),
                      null_pointer("null_iterations", 2),
                      null_pointer("null_objective", 3),
                      null_pointer("null_converged", 4)),
    [](const ::testing::TestParamInfo<RefusedFitCase>& info) { return info.param.name; });

TEST(Session, FitBeforeAnyLoadIsRefused) {
  Session session = new_session();
  // Neither kind of start may get past the missing data: a warm request must be refused like a
  // cold one, not treated as a fit from zero.
  for (int warm : {0, 1}) {
    FitOutput out(2, 42.5);
    out.objective = -3.25;
    EXPECT_EQ(fit(session.get(), 0.5, warm, 1000, 1e-8, out), 1);
    EXPECT_TRUE(SameBits(out.beta, {42.5, 42.5}));
    EXPECT_EQ(out.iterations, -7);
    EXPECT_EQ(kovra_test::bits(out.objective), kovra_test::bits(-3.25));
    EXPECT_EQ(out.converged, -9);
  }
  EXPECT_FALSE(session->has_data);
  EXPECT_FALSE(session->has_beta);
  EXPECT_TRUE(session->beta.empty());
}

// ---- Worked example ---------------------------------------------------------

TEST(Session, WorkedExampleColdThenWarmThenWarmWithOneIteration) {
  // L = 4.5, step = 1/9, theta = 1/9 for lambda = 0.5; the answer
  // (8/9, 0) with F = 13/18 is reached in iteration 1 from either start.
  Session session = new_session();
  ASSERT_EQ(load(session.get(), diagonal_problem()), 0);
  struct Call {
    std::string what;
    int warm;
    int max_iter;
    int iterations;
    int converged;
  };
  // The order matters, since every call after the first starts from the coefficients the previous
  // one stored. The third stops with converged = 0 because its only iteration is the untested one,
  // yet it stores the right answer, so the fourth again needs just 2.
  const std::vector<Call> calls = {
      {"cold", 0, 1000, 2, 1},
      // The warm start's first step repeats the answer but is not tested.
      {"warm", 1, 1000, 2, 1},
      {"warm, one iteration", 1, 1, 1, 0},
      {"warm again after the limited fit", 1, 1000, 2, 1},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.what);
    FitOutput out(2);
    ASSERT_EQ(fit(session.get(), 0.5, call.warm, call.max_iter, 1e-8, out), 0);
    // From zero, the first step gives X'y / 9 = (1, 1/9), and shrinking each entry by theta = 1/9
    // leaves (8/9, 0).
    EXPECT_NEAR(out.beta[0], 8.0 / 9.0, 1e-14);
    EXPECT_TRUE(Identical(out.beta[1], 0.0));
    EXPECT_EQ(out.iterations, call.iterations);
    EXPECT_EQ(out.converged, call.converged);
    // The residuals are (1/3, 1), so the squared-error part is (10/9) / (2 * 2) = 5/18. The
    // penalty adds 0.5 * 8/9 = 8/18, which makes 13/18.
    EXPECT_NEAR(out.objective, 13.0 / 18.0, 1e-14);
    EXPECT_TRUE(session->has_beta);
    EXPECT_TRUE(SameBits(session->beta, out.beta));
  }
}

// ---- Warm and cold starts ---------------------------------------------------

TEST(Session, WarmRequestAfterANewLoadIsAColdStart) {
  const Problem first = kovra_test::random_problem(30, 10, 51);
  // Same size as the first problem on purpose. The stale coefficients have the right length for
  // the new data, so only the cleared has_beta flag can keep them out of the fit.
  const Problem second = kovra_test::random_problem(30, 10, 52);
  const double lambda = 0.1 * kovra_test::lambda_max(second);

  Session fresh = new_session();
  ASSERT_EQ(load(fresh.get(), second), 0);
  FitOutput cold(second.p);
  ASSERT_EQ(fit(fresh.get(), lambda, 0, 100000, 1e-10, cold), 0);

  Session session = new_session();
  ASSERT_EQ(load(session.get(), first), 0);
  FitOutput out(first.p);
  ASSERT_EQ(fit(session.get(), 0.05, 0, 100000, 1e-10, out), 0);
  ASSERT_EQ(load(session.get(), second), 0);
  EXPECT_FALSE(session->has_beta);
  // Poison the stale coefficients: a fit that wrongly started from them
  // would come out NaN.
  std::fill(session->beta.begin(), session->beta.end(), kNaN);
  FitOutput warm(second.p);
  ASSERT_EQ(fit(session.get(), lambda, 1, 100000, 1e-10, warm), 0);
  expect_same_fit(warm, cold);
}

// Just above lambda_max the solution is all zeros, so a start from zero does not move and can pass
// the test at once. One iteration also shows that the warm request was run as a cold start, since
// a true warm start needs two. With beta = 0 the objective is y'y / (2n).
TEST(Session, WarmRequestWithoutStoredCoefficientsCanConvergeInIterationOne) {
  const Problem prob = kovra_test::random_problem(30, 10, 53);
  Session session = new_session();
  ASSERT_EQ(load(session.get(), prob), 0);
  FitOutput out(prob.p);
  ASSERT_EQ(fit(session.get(), 1.01 * kovra_test::lambda_max(prob), 1, 1000, 1e-8, out), 0);
  EXPECT_EQ(out.iterations, 1);
  EXPECT_EQ(out.converged, 1);
  EXPECT_TRUE(IdenticalVectors(out.beta, std::vector<double>(prob.p, 0.0)));
  double yy = 0.0;
  for (double v : prob.y) yy += v * v;
  EXPECT_NEAR(out.objective, yy / (2.0 * prob.n), 1e-14 * yy);
}

TEST(Session, EveryFitStoresItsCoefficientsConvergedOrNot) {
  FittedSession fitted;
  // Half the fitted penalty moves the solution away from the stored one, so a few iterations at
  // tolerance 1e-12 are too few to converge.
  const double lambda = 0.5 * fitted.lambda;
  // The second pass starts from what the first one stored. With max_iter = 1 a warm fit cannot
  // report convergence, because its first iteration is not tested.
  for (int max_iter : {1, 3}) {
    SCOPED_TRACE("max_iter = " + std::to_string(max_iter));
    FitOutput out(fitted.prob.p);
    ASSERT_EQ(fit(fitted.session.get(), lambda, 1, max_iter, 1e-12, out), 0);
    EXPECT_EQ(out.iterations, max_iter);
    EXPECT_EQ(out.converged, 0);
    EXPECT_TRUE(fitted.session->has_beta);
    EXPECT_TRUE(SameBits(fitted.session->beta, out.beta));
    EXPECT_NEAR(out.objective,
                kovra_test::lasso_objective(fitted.prob, out.beta.data(), lambda),
                1e-12 * out.objective);
  }
  // Warm restarts chained through unconverged fits still reach the optimum.
  FitOutput last(fitted.prob.p);
  ASSERT_EQ(fit(fitted.session.get(), lambda, 1, 100000, 1e-12, last), 0);
  EXPECT_EQ(last.converged, 1);
  EXPECT_TRUE(kovra_test::SatisfiesKkt(fitted.prob, last.beta, lambda, 1e-8));
}

TEST(Session, ColdFitIgnoresStoredCoefficients) {
  FittedSession fitted;
  FitOutput reference(fitted.prob.p);
  ASSERT_EQ(fit(fitted.session.get(), fitted.lambda, 0, 100000, 1e-10, reference), 0);
  // has_beta stays true here, unlike after a reload, so the argument warm = 0 alone must keep the
  // NaN values out of the fit.
  std::fill(fitted.session->beta.begin(), fitted.session->beta.end(), kNaN);
  FitOutput cold(fitted.prob.p);
  ASSERT_EQ(fit(fitted.session.get(), fitted.lambda, 0, 100000, 1e-10, cold), 0);
  expect_same_fit(cold, reference);
  EXPECT_GT(cold.iterations, 2);
}

TEST(Session, ReloadWithAnotherWidthKeepsOldCoefficientsUntilTheNextFit) {
  const Problem wide = kovra_test::random_problem(20, 6, 61);
  const Problem narrow = kovra_test::random_problem(20, 3, 62);
  Session session = new_session();
  ASSERT_EQ(load(session.get(), wide), 0);
  FitOutput first(wide.p);
  ASSERT_EQ(fit(session.get(), 0.05, 0, 10000, 1e-10, first), 0);

  ASSERT_EQ(load(session.get(), narrow), 0);
  EXPECT_FALSE(session->has_beta);
  // Six old values sit beside p = 3 at this point. The cleared flag, not the length of `beta`,
  // says whether the coefficients may be used.
  EXPECT_TRUE(SameBits(session->beta, first.beta));
  EXPECT_EQ(session->p, 3);
  EXPECT_TRUE(SameBits(session->x, narrow.X));
  EXPECT_TRUE(SameBits(session->y, narrow.y));

  // beta_out has room for exactly the new p: a read or write of the old
  // width would go past it (and show under a memory checker).
  FitOutput second(narrow.p);
  ASSERT_EQ(fit(session.get(), 0.05, 1, 100000, 1e-12, second), 0);
  EXPECT_TRUE(session->has_beta);
  EXPECT_TRUE(SameBits(session->beta, second.beta));
  EXPECT_TRUE(kovra_test::SatisfiesKkt(narrow, second.beta, 0.05, 1e-8));
}

TEST(Session, WarmPathAlongDecreasingPenaltiesStaysOptimal) {
  const Problem prob = kovra_test::random_problem(40, 25, 71);
  const double top = kovra_test::lambda_max(prob);
  Session session = new_session();
  ASSERT_EQ(load(session.get(), prob), 0);
  // The first request finds nothing stored and starts cold; each later one starts from the
  // solution at the larger penalty before it. Checking the optimality conditions at every penalty
  // shows that the starting point does not leak into the answer.
  for (double fraction : {0.9, 0.5, 0.2, 0.1, 0.05}) {
    const double lambda = fraction * top;
    SCOPED_TRACE("lambda = " + std::to_string(fraction) + " lambda_max");
    FitOutput warm(prob.p);
    ASSERT_EQ(fit(session.get(), lambda, 1, 200000, 1e-12, warm), 0);
    EXPECT_EQ(warm.converged, 1);
    EXPECT_TRUE(kovra_test::SatisfiesKkt(prob, warm.beta, lambda, 1e-8));
    EXPECT_NEAR(warm.objective, kovra_test::lasso_objective(prob, warm.beta.data(), lambda),
                1e-12 * warm.objective);
    EXPECT_TRUE(SameBits(session->beta, warm.beta));
  }
}

// ---- Non-finite penalty and tolerance -------------------------------------------

TEST(Session, NanOrInfiniteLambdaGivesZerosAndANanObjective) {
  for (double lambda : {kNaN, kInf}) {
    SCOPED_TRACE("lambda = " + std::to_string(lambda));
    // Made afresh for each penalty, because these fits overwrite the stored coefficients with
    // zeros and the second penalty should also begin from a session holding a real solution.
    FittedSession fitted;
    struct Start {
      int warm;
      int iterations;
    };
    // The second fit is warm: its first test comes in iteration 2.
    for (Start start : {Start{0, 1}, Start{1, 2}}) {
      FitOutput out(fitted.prob.p);
      ASSERT_EQ(fit(fitted.session.get(), lambda, start.warm, 1000, 1e-8, out), 0);
      EXPECT_TRUE(IdenticalVectors(out.beta, std::vector<double>(fitted.prob.p, 0.0)));
      // The coefficients are zero, but the penalty term multiplies their zero sum by lambda, and
      // both NaN * 0 and Inf * 0 are NaN. The fit still returns 0 and reports convergence, so
      // callers cannot detect such a penalty from the status.
      EXPECT_TRUE(std::isnan(out.objective));
      EXPECT_EQ(out.iterations, start.iterations);
      EXPECT_EQ(out.converged, 1);
    }
  }
}

TEST(Session, InfiniteToleranceStopsAtTheFirstTestedIteration) {
  FittedSession fitted;
  struct Start {
    int warm;
    int iterations;
  };
  // Any finite change passes an infinite tolerance, so the count shows which iteration is tested
  // first: 1 from a cold start, 2 from a warm one. The repeated warm fit shows that this does not
  // depend on which fit came before.
  for (Start start : {Start{0, 1}, Start{1, 2}, Start{1, 2}}) {
    SCOPED_TRACE("warm = " + std::to_string(start.warm));
    FitOutput out(fitted.prob.p);
    ASSERT_EQ(fit(fitted.session.get(), fitted.lambda, start.warm, 1000, kInf, out), 0);
    EXPECT_EQ(out.iterations, start.iterations);
    EXPECT_EQ(out.converged, 1);
  }
}

// ---- Buffers --------------------------------------------------------------------

TEST(Session, WritesExactlyPValuesOfBetaOut) {
  Session session = new_session();
  ASSERT_EQ(load(session.get(), diagonal_problem()), 0);
  // Only the first two entries belong to the p = 2 coefficients. The other three are guards, with
  // -0.0 among them because a plain == would not notice it being turned into 0.0.
  std::vector<double> buffer = {kNaN, kNaN, 7.5, -0.0, 1e300};
  int iterations = -7;
  double objective = kNaN;
  int converged = -9;
  ASSERT_EQ(kovra_session_fit(session.get(), 0.5, 0, 1000, 1e-8, buffer.data(),
                              &iterations, &objective, &converged),
            0);
  EXPECT_NEAR(buffer[0], 8.0 / 9.0, 1e-14);
  EXPECT_TRUE(Identical(buffer[1], 0.0));
  EXPECT_TRUE(SameBits({buffer[2], buffer[3], buffer[4]}, {7.5, -0.0, 1e300}));
  EXPECT_EQ(session->beta.size(), 2u);
}

TEST(Session, ReadsOnlyNValuesOfYAndKeepsItsOwnCopies) {
  const Problem prob = kovra_test::random_problem(25, 8, 81);
  const double lambda = 0.1 * kovra_test::lambda_max(prob);
  Session exact = new_session();
  ASSERT_EQ(load(exact.get(), prob), 0);
  FitOutput reference(prob.p);
  ASSERT_EQ(fit(exact.get(), lambda, 0, 100000, 1e-10, reference), 0);

  Problem padded = prob;
  // The NaN values go after the last column, so the leading n * p entries keep their column-major
  // places. Since n and p are unchanged, any read past the stated sizes would bring a NaN into the
  // constants or the fit.
  padded.X.insert(padded.X.end(), 4, kNaN);
  padded.y.insert(padded.y.end(), 4, kNaN);
  Session session = new_session();
  ASSERT_EQ(load(session.get(), padded), 0);
  EXPECT_EQ(kovra_test::bits(session->lipschitz), kovra_test::bits(exact->lipschitz));
  EXPECT_TRUE(SameBits(session->x, prob.X));
  EXPECT_TRUE(SameBits(session->y, prob.y));
  // Once loaded, the caller's buffers are the caller's again.
  std::fill(padded.X.begin(), padded.X.end(), kNaN);
  // With both buffers now NaN, a session that had kept pointers instead of copies could not
  // reproduce the reference fit.
  std::fill(padded.y.begin(), padded.y.end(), kNaN);
  FitOutput out(prob.p);
  ASSERT_EQ(fit(session.get(), lambda, 0, 100000, 1e-10, out), 0);
  expect_same_fit(out, reference);
}

// ---- Agreement with the one-shot solver ---------------------------------------

struct AgreementCase {
  int n;
  int p;
  unsigned seed;
  double lambda_fraction;
  int max_iter;
};

void PrintTo(const AgreementCase& c, std::ostream* os) {
  *os << c.n << " x " << c.p << ", seed " << c.seed << ", lambda = "
      << c.lambda_fraction << " lambda_max, max_iter " << c.max_iter;
}

class AgreementTest : public ::testing::TestWithParam<AgreementCase> {};

// Holds the session and the one-shot solver to the same arithmetic, so a change to the order of
// operations in just one of them can fail this test even if its answer is equally accurate.
TEST_P(AgreementTest, ColdSessionFitEqualsTheOneShotSolverBitForBit) {
  const AgreementCase& c = GetParam();
  const Problem prob = kovra_test::random_problem(c.n, c.p, c.seed);
  const double lambda = c.lambda_fraction * kovra_test::lambda_max(prob);
  FitOutput one_shot(prob.p);
  ASSERT_EQ(kovra_test::fit_one_shot(prob, lambda, c.max_iter, 1e-10, one_shot), 0);

  Session session = new_session();
  ASSERT_EQ(load(session.get(), prob), 0);
  // Works the constants out again from the matrix, to show that those stored at load time are the
  // same to the last bit.
  const kovra::StepConstants k = kovra::step_constants(
      kovra::estimate_max_eigenvalue(prob.X.data(), prob.n, prob.p), prob.n);
  EXPECT_EQ(kovra_test::bits(session->lipschitz), kovra_test::bits(k.lipschitz));
  EXPECT_EQ(kovra_test::bits(session->step_size), kovra_test::bits(k.step_size));
  for (int warm : {0, 1}) {  // the second, warm request follows a load: cold too
    // Loading again inside the loop clears has_beta, so the warm request does not start from the
    // coefficients stored by the cold pass.
    ASSERT_EQ(load(session.get(), prob), 0);
    FitOutput out(prob.p);
    ASSERT_EQ(fit(session.get(), lambda, warm, c.max_iter, 1e-10, out), 0);
    expect_same_fit(out, one_shot);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Session, AgreementTest,
    ::testing::Values(AgreementCase{50, 20, 91, 0.1, 100000},
                      AgreementCase{20, 50, 92, 0.1, 100000},
                      AgreementCase{20, 50, 92, 0.0, 7},
                      AgreementCase{2, 2, 93, 0.5, 1000}),
    [](const ::testing::TestParamInfo<AgreementCase>& info) {
      // gtest needs a distinct name for each case. Two cases are 20 x 50 and differ only in
      // penalty and iteration limit, so the limit is part of the name.
      return std::to_string(info.param.n) + "x" + std::to_string(info.param.p) +
             "_max_iter" + std::to_string(info.param.max_iter);
    });

// The step constants depend on X and n alone, so loading a new response with the same matrix must
// give the same bits.
TEST(Session, ChangingOnlyYKeepsTheStepConstants) {
  Problem prob = kovra_test::random_problem(30, 7, 95);
  Session session = new_session();
  ASSERT_EQ(load(session.get(), prob), 0);
  const double lipschitz = session->lipschitz;
  const double step_size = session->step_size;
  for (double& v : prob.y) v = -3.0 * v + 1.0;
  ASSERT_EQ(load(session.get(), prob), 0);
  EXPECT_EQ(kovra_test::bits(session->lipschitz), kovra_test::bits(lipschitz));
  EXPECT_EQ(kovra_test::bits(session->step_size), kovra_test::bits(step_size));
  EXPECT_TRUE(SameBits(session->y, prob.y));
}

}  // namespace
