#pragma once
// What every benchmark shares: the median of its samples, its output line ("name value unit"),
// the rounds a goal is judged over, and the goal's verdict line.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

inline void report(const char* name, double value, const char* unit) {
    std::printf("%s %.2f %s\n", name, value, unit);
    std::fflush(stdout);
}

// One round of a figure that is a ratio: what was measured, and what it is divided by.
struct Round {
    double measured = 0;
    double against = 0;
    double ratio() const { return against > 0 ? measured / against : 0.0; }
};

// Which round's ratio is the median over all rounds. With an odd number of rounds that is a round
// that really happened, so the two figures printed beside a ratio are the ones it came from.
inline size_t medianRoundIndex(const std::vector<Round>& rounds) {
    std::vector<size_t> order(rounds.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return rounds[a].ratio() < rounds[b].ratio(); });
    return order.empty() ? 0 : order[order.size() / 2];
}

inline Round medianRound(const std::vector<Round>& rounds) {
    return rounds.empty() ? Round{} : rounds[medianRoundIndex(rounds)];
}

// Prints "PASS name value <= limit" (or "< limit" when the limit itself fails), or FAIL; returns
// whether the goal was met.
inline bool checkGoal(const char* name, double value, double limit, bool limitExcluded = false) {
    const bool met = limitExcluded ? value < limit : value <= limit;
    std::printf("%s %s %.3f %s %.2f\n", met ? "PASS" : "FAIL", name, value,
                limitExcluded ? "<" : "<=", limit);
    std::fflush(stdout);
    return met;
}
