// The soak's verdict on level series: what services keep per call is marked; an allocator's
// steps, swings and trims are not, nor is growth within the limit.

#include "verdict.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One level series and the verdict it must get. The text in what is printed with a failed check,
// so it should tell this series from the others.
struct Case {
    const char* what;
    std::vector<long> before;  // levels before the phase, kB
    std::vector<long> levels;  // after each round of the phase
    // Turns a rise per round into a rate: 1,000 kB a round is 500 kB per 1,000 calls at 2,000
    // calls, but 2,500 at 400.
    size_t callsPerRound;
    bool grows;
};

// Five rounds split into two earlier and three later ones. For 140, 280, 420, 560, 700 the later
// floor 420 is 140 above the earlier peak, floor and slope both rise 140 a round, and 2,000 calls
// make that 70 kB per 1,000, over the limit of 64.
const Case kCases[] = {
    {"flat", {0}, {0, 4, 0, -4, 0}, 2000, false},
    {"a step into the phase, then +/-300 kB a round",
     {0},
     {1500, 1200, 1500, 1200, 1500},
     2000,
     false},
    {"the same, starting low", {0}, {1200, 1500, 1200, 1500, 1200}, 2000, false},
    {"large buffers held in one area or another",
     {5400},
     {6492, 6688, 6824, 6648, 6520},
     2000,
     false},
    {"the same, another run", {5400}, {6644, 6836, 6772, 6472, 6708}, 2000, false},
    {"a trim on the first round, then back to where it was",
     {0, 1468, 1480, 1480, 1480, 1480},
     {-328, 700, 864, 1464, 868},
     400,
     false},
    {"a rise over a round of clients that a previous one reached",
     {0, 600},
     {-68, 180, 300, 228, 472},
     400,
     false},
    {"an allocator's step in the middle", {0}, {0, 0, 200, 200, 200}, 2000, false},
    {"one high round at the end", {0}, {0, 0, 0, 0, 1000}, 2000, false},
    {"one step of large buffers between the earlier rounds and the later ones",
     {7316, 7320},
     {7320, 7320, 7852, 7852, 7856},
     2000,
     false},
    {"60 bytes a call, within the limit", {0}, {120, 240, 360, 480, 600}, 2000, false},
    {"one round", {0}, {5000}, 2000, false},
    {"70 bytes a call", {0}, {140, 280, 420, 560, 700}, 2000, true},
    {"200 bytes a call", {0}, {400, 800, 1200, 1600, 2000}, 2000, true},
    {"200 bytes a call over +/-300 kB a round", {0}, {700, 800, 1500, 1600, 2300}, 2000, true},
    {"200 bytes a call in two rounds", {0}, {400, 800}, 2000, true},
    {"50 kB a client of 20 calls, 20 clients a round",
     {0},
     {1000, 2000, 3000, 4000, 5000},
     400,
     true},
    {"large buffers over rounds of 200 clients, a trim on the first",
     {7336, 7360, 7372, 7372, 7436, 7436},
     {5736, 7444, 7484, 7616, 7316},
     4000,
     false},
    {"3,000 bytes a client of 20 calls, 200 clients a round",
     {5600, 5536, 5536, 5536, 5536, 5536},
     {6132, 6732, 7324, 7924, 8520},
     4000,
     true},
    {"1,400 bytes a client of 20 calls (70 a call), 200 clients a round",
     {0},
     {273, 547, 820, 1094, 1367},
     4000,
     true},
};

TEST(SoakVerdict, MarksOnlyWhatIsKeptPerCall) {
    for (const Case& c : kCases) {
        // All cases run in one test, so the trace is what ties a failure to its series.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.grows, soak::judge(c.before, c.levels, c.callsPerRound, 64).grows);
    }
}

// The rate is the lesser of floor rise and slope. For 0, 0, 400, 400, 400 the floor gives 200 kB a
// round and the slope 120, hence 120 * 1000 / 2000 = 60.
TEST(SoakVerdict, TellsTheGrowthPerThousandCalls) {
    EXPECT_DOUBLE_EQ(200,
                     soak::judge({0}, {400, 800, 1200, 1600, 2000}, 2000, 64).kbPerThousandCalls);
    EXPECT_DOUBLE_EQ(0, soak::judge({0}, {0, 0, 0, 0, 0}, 2000, 64).kbPerThousandCalls);
    // The floor of the later rounds is higher by 400 kB two rounds on; the slope says less.
    EXPECT_DOUBLE_EQ(60, soak::judge({0}, {0, 0, 400, 400, 400}, 2000, 64).kbPerThousandCalls);
    // No calls in a round leaves nothing to divide by, so judge returns its zero result although
    // the levels rise.
    EXPECT_DOUBLE_EQ(0, soak::judge({0}, {400, 800}, 0, 64).kbPerThousandCalls);
}

}  // namespace
