// test_path_start.cpp: the start predicted along a path (path_start.h).
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "path_start.h"

namespace {

namespace kp = kovra::path;
const double kInf = std::numeric_limits<double>::infinity();

// The last two solutions extended by the step in lambda: coefficients on a
// line continue along it, zeros stay zero, a sign that would change stops
// at zero, and limits hold. With one solution, a lambda that turns back
// or one far beyond the last steps, nothing is predicted.
TEST(PathStart, ExtendsTheLastTwoSolutionsAlongThePath) {
  const std::vector<double> lower = {-kInf, -kInf, -kInf, 0.0, -kInf};
  const std::vector<double> upper = {kInf, kInf, kInf, kInf, 1.5};
  kp::PathStart start;
  std::vector<double> b;
  double b0 = 0.0;
  start.add({0.0, 1.0, 0.2, 0.5, 1.0}, 3.0, 1.0);
  EXPECT_FALSE(start.predict(0.9, lower, upper, b, b0)) << "one solution";
  start.add({0.0, 1.2, -0.1, 0.2, 1.4}, 2.0, 0.8);
  // Half the last step in lambda: half the last step in b.
  ASSERT_TRUE(start.predict(0.7, lower, upper, b, b0));
  EXPECT_EQ(b[0], 0.0);
  EXPECT_NEAR(b[1], 1.3, 1e-15);
  EXPECT_NEAR(b[2], -0.25, 1e-15);
  EXPECT_NEAR(b[3], 0.05, 1e-15);
  EXPECT_EQ(b[4], 1.5) << "held at its upper limit";
  EXPECT_NEAR(b0, 1.5, 1e-15);
  // Three steps on: column 3 would cross zero, and stops there; column
  // 2 crossed already and goes on.
  ASSERT_TRUE(start.predict(0.2, lower, upper, b, b0));
  EXPECT_EQ(b[3], 0.0);
  EXPECT_NEAR(b[1], 1.8, 1e-14);
  EXPECT_NEAR(b[2], -1.0, 1e-14);
  EXPECT_FALSE(start.predict(0.9, lower, upper, b, b0)) << "turns back";
  EXPECT_FALSE(start.predict(-0.4, lower, upper, b, b0)) << "too far";
}

}  // namespace
