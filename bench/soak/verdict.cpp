#include "verdict.h"

#include <algorithm>

namespace soak {

namespace {

// Least-squares slope of the levels against the round number.
double slope(const std::vector<long>& levels) {
    const double n = static_cast<double>(levels.size());
    const double meanX = (n - 1) / 2;
    double meanY = 0;
    for (long y : levels) meanY += static_cast<double>(y) / n;
    double xy = 0, xx = 0;
    for (size_t i = 0; i < levels.size(); ++i) {
        const double dx = static_cast<double>(i) - meanX;
        xy += dx * (static_cast<double>(levels[i]) - meanY);
        xx += dx * dx;
    }
    return xy / xx;
}

}  // namespace

Growth judge(const std::vector<long>& before, const std::vector<long>& levels, size_t callsPerRound,
             double limitKb) {
    Growth g;
    if (levels.size() < 2 || callsPerRound == 0) return g;
    const auto later = levels.begin() + static_cast<long>(levels.size() / 2);
    const auto earlierFloor = std::min_element(levels.begin(), later);
    const auto laterFloor = std::min_element(later, levels.end());
    long peak = *std::max_element(levels.begin(), later);
    if (!before.empty()) peak = std::max(peak, *std::max_element(before.begin(), before.end()));

    const double floorRise = static_cast<double>(*laterFloor - *earlierFloor) /
                             static_cast<double>(laterFloor - earlierFloor);
    const double perRound = std::min(floorRise, slope(levels));
    g.kbPerThousandCalls = perRound * 1000.0 / static_cast<double>(callsPerRound);
    // One step between the earlier rounds and the later ones raises both the floor and the
    // slope; what is kept per call goes on rising over the later rounds as well.
    const bool laterRise = levels.end() - later < 2 || levels.back() - *later > kAllocatorStepKb;
    g.grows = *laterFloor - peak > kAllocatorStepKb && perRound > kAllocatorStepKb && laterRise &&
              g.kbPerThousandCalls > limitKb;
    return g;
}

}  // namespace soak
