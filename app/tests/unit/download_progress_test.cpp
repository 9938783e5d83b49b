/*
 * Checks DownloadProgress, which turns a declared length and the sizes of received chunks into
 * whole percentages and reports one only when the truncated value changes.
 */
#include <gtest/gtest.h>

#include <limits>

#include "model_download.hpp"

namespace lab_plv_desktop {
namespace {

// The percentages reported for a sequence of chunk sizes.
std::vector<int> reported(std::uint64_t declared_length, const std::vector<std::size_t>& chunks) {
  DownloadProgress progress(declared_length);
  std::vector<int> percents;
  for (std::size_t size : chunks) {
    // add_chunk returns nothing when the percentage is unchanged, so the vector holds only the
    // reported steps.
    if (auto percent = progress.add_chunk(size)) percents.push_back(*percent);
  }
  return percents;
}

TEST(DownloadProgress, ReportsEachChangeOfTheTruncatedWholePercentage) {
  struct Case {
    const char* name;
    std::uint64_t declared_length;
    std::vector<std::size_t> chunks;
    std::vector<int> expected;
  };
  // For 1024 bytes, a first chunk of 8 is still 0 percent and is not reported, while 256 in total
  // gives 25. A zero length never reports, and overshoot stops at 127.
  const std::vector<Case> cases{
      {"thirds", 3, {1, 1, 1}, {33, 66, 100}},
      {"first chunk below one percent", 1024, {8, 248, 256, 512}, {25, 50, 100}},
      {"sevenths truncate, never round", 7, {1, 1, 1, 1, 1, 1, 1}, {14, 28, 42, 57, 71, 85, 100}},
      {"no declared length", 0, {5, 5, 5}, {}},
      {"empty chunks change nothing", 4, {0, 2, 0, 2}, {50, 100}},
      {"more than declared is bounded at 127", 10, {10, 3, 20, 100}, {100, 127}},
      {"a length beyond 2^53 stays exact enough", std::numeric_limits<std::uint64_t>::max(),
       {std::numeric_limits<std::size_t>::max()}, {100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reported(c.declared_length, c.chunks), c.expected);
  }
}

}  // namespace
}  // namespace lab_plv_desktop
