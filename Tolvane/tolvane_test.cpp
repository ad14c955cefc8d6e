#include "Tolvane/tolvane.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tolvane {
namespace {

TEST(Tolvane, NewNumbersWidenOnlyBeyond999Files) {
  const struct {
    int count;
    int width;
  } cases[] = {{0, 3},    {1, 3},     {999, 3},    {1000, 4},    {1001, 4},
               {9999, 4}, {10000, 5}, {999999, 6}, {1000000, 7}, {INT32_MAX, 10}};
  for (const auto& c : cases) EXPECT_EQ(NewNumberWidth(c.count), c.width) << c.count;
}

}  // namespace
}  // namespace tolvane
