#include "backend/cuda/launch_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace inundra {
namespace {

// Every row is covered by exactly one launch, and no launch passes the device's limit of
// 65535 block rows.
void expect_rows_covered_once(int32_t ncols, int32_t nrows) {
    const std::vector<kernel_launch> launches = plan_launches(ncols, nrows);
    int64_t next_row = 0;
    for (const kernel_launch& launch : launches) {
        EXPECT_EQ(launch.first_row, next_row);
        EXPECT_GE(launch.blocks_y, 1u);
        EXPECT_LE(launch.blocks_y, 65535u);
        EXPECT_EQ(launch.blocks_x, (static_cast<uint32_t>(ncols) + 15u) / 16u);
        next_row += int64_t{launch.blocks_y} * 16;
    }
    EXPECT_GE(next_row, nrows);
    EXPECT_LT(next_row - nrows, 16) << "a launch of surplus block rows only";
}

TEST(LaunchPlan, GridsUpToTheBlockRowLimitTakeOneLaunch) {
    const struct {
        int32_t ncols, nrows;
        uint32_t blocks_x, blocks_y;
    } cases[] = {
        {16, 16, 1, 1},
        {17, 1, 2, 1},
        {100, 100, 7, 7},
        {1, 1, 1, 1},
        {1, 1048560, 1, 65535},
        {4096, 4096, 256, 256},
        {2147483647, 1, 134217728, 1},
    };
    for (const auto& c : cases) {
        const std::vector<kernel_launch> launches = plan_launches(c.ncols, c.nrows);
        ASSERT_EQ(launches.size(), 1u) << c.ncols << " x " << c.nrows;
        EXPECT_EQ(launches[0].blocks_x, c.blocks_x);
        EXPECT_EQ(launches[0].blocks_y, c.blocks_y);
        EXPECT_EQ(launches[0].first_row, 0);
    }
}

TEST(LaunchPlan, TallerGridsTakeSeveralLaunchesFromTheirFirstRows) {
    const std::vector<kernel_launch> thin = plan_launches(1, 2000000);
    ASSERT_EQ(thin.size(), 2u);
    EXPECT_EQ(thin[0].blocks_y, 65535u);
    EXPECT_EQ(thin[1].first_row, 1048560);
    EXPECT_EQ(thin[1].blocks_y, 59465u);  // rows 1,048,560 to 1,999,999, the last block part-filled

    for (int32_t nrows : {1048561, 2000000, 2097120, 2097121, 2147483647})
        expect_rows_covered_once(1, nrows);
    EXPECT_EQ(plan_launches(1, 2147483647).size(), 2049u);
    expect_rows_covered_once(3, 1048560 * 3 + 7);
}

TEST(LaunchPlan, AGridWithoutCellsTakesNoLaunch) {
    EXPECT_TRUE(plan_launches(0, 5).empty());
    EXPECT_TRUE(plan_launches(5, 0).empty());
}

}  // namespace
}  // namespace inundra
