/*
 * Checks the mapping at its edges: zero, negative codes, and codes whose low byte is zero, such as
 * 256, which must become 1.
 */
#include <gtest/gtest.h>
#include <service_common/exit_status.h>

TEST(ServiceExitStatus, EveryFailureIsNonZero) {
    struct Case { int32_t status; int expected; };
    const Case cases[] = {
        {0, 0}, {1, 1}, {-1, 255}, {static_cast<int32_t>(0x80000000), 1},
        {static_cast<int32_t>(0x80000001), 1}, {-32, 224}, {256, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(serviceExitStatus(c.status), c.expected) << c.status;
}
