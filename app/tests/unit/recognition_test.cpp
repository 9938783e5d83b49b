/*
 * Checks format_duration, which renders a timestamp counted in 10 ms units as HH:MM:SS,mmm, and
 * the rule that picks an inference thread count from the processor count.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "recognition.hpp"

namespace lab_plv_desktop {
namespace {

TEST(FormatDuration, WritesSegmentTimeTextFrom10MsUnits) {
  // 123456 units are 1234.56 s, that is 20 min 34 s 560 ms. Hours widen past 99, and negative
  // values clamp to zero.
  const std::vector<std::pair<std::int64_t, const char*>> cases{
      {0, "00:00:00,000"},         {1, "00:00:00,010"},          {99, "00:00:00,990"},
      {100, "00:00:01,000"},       {6000, "00:01:00,000"},       {123456, "00:20:34,560"},
      {359999, "00:59:59,990"},    {360000, "01:00:00,000"},     {8640000, "24:00:00,000"},
      {35999999, "99:59:59,990"},  {36000000, "100:00:00,000"},  {-1, "00:00:00,000"},
  };
  for (const auto& [timestamp, expected] : cases) {
    EXPECT_EQ(format_duration(timestamp), expected) << "timestamp " << timestamp;
  }
}

TEST(ThreadsForInference, LeaveOneProcessorFreeUpToSixAndUseAtMostFive) {
  // The count is processors minus one, at least 1 and at most 5. For example, 3 gives 2, 0 gives 1
  // and 7 gives 5.
  const std::vector<std::pair<unsigned, std::int32_t>> cases{
      {0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {7, 5}, {8, 5}, {64, 5}, {4096, 5},
  };
  for (const auto& [processors, threads] : cases) {
    EXPECT_EQ(n_threads_for_processors(processors), threads) << processors << " processors";
  }
  const std::int32_t here = get_n_threads_for_inference();
  EXPECT_GE(here, 1);
  EXPECT_LE(here, 5);
}

}  // namespace
}  // namespace lab_plv_desktop
