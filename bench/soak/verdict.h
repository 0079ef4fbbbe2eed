#pragma once
// Whether a process of the soak grows, judged from its resident size after each round of a
// phase of calls.
//
// What an allocator takes once and keeps for reuse makes a step, and what it holds in whichever
// of its areas freed it makes the size swing from round to round, or fall when it trims and rise
// again: none of these takes a process where it has not been before, round after round. What a
// service keeps per call does. So a process grows in a phase when its later rounds all stay
// above every level it had before them by more than an allocator's step, and both its floor (the
// lowest level of the later rounds against the lowest of the earlier ones) and the least-squares
// slope of its levels rise each round by more than the per-call limit allows and by more than an
// allocator's step, and the later rounds go on rising among themselves (one step between the
// earlier rounds and the later ones raises the floor and the slope alike, once). The levels are
// those after the phase's rounds: the step into the phase, from
// the level before its first round, is not a trend.

#include <stddef.h>

#include <vector>

namespace soak {

// What an allocator takes from the system at a time is commonly 64 kB: two of those in a round
// tell nothing of a service, however few calls the round had.
constexpr long kAllocatorStepKb = 128;

struct Growth {
    double kbPerThousandCalls = 0;  // the rise both the floor and the slope show
    bool grows = false;
};

// before: the levels (kB) the process had before the phase, its start among them; levels: after
// each round of the phase; limitKb: the growth per 1,000 calls a service may show.
Growth judge(const std::vector<long>& before, const std::vector<long>& levels, size_t callsPerRound,
             double limitKb);

}  // namespace soak
