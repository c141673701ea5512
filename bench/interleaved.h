// Timing for the benchmarks run by hand: the cases take turns, one run each per step, so a
// change in the machine's load falls on all of them alike. A round's figure for a case is the
// median of its steps; what is printed is the median over the rounds, with the load average.
// A run is timed by the wall clock, or by the processor time of the whole process (every
// thread), which a busy machine disturbs less.
#pragma once

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

namespace bench {

struct Case {
    std::string name;
    std::function<void()> run;
};

// One case's times in ms: per round, per step.
struct Times {
    std::vector<std::vector<double>> rounds;

    static double median(std::vector<double> xs) {
        if (xs.empty()) return 0;
        std::sort(xs.begin(), xs.end());
        const std::size_t m = xs.size() / 2;
        return xs.size() % 2 ? xs[m] : (xs[m - 1] + xs[m]) / 2;
    }
    std::vector<double> round_medians() const {
        std::vector<double> out;
        for (const auto& r : rounds)
            out.push_back(median(r));
        return out;
    }
    double typical() const { return median(round_medians()); }
    double slowest() const {
        double m = 0;
        for (const auto& r : rounds)
            for (double t : r)
                m = std::max(m, t);
        return m;
    }
};

enum class Clock { wall, cpu };

// Milliseconds on that clock.
inline double now_ms(Clock clock) {
    timespec t{};
    clock_gettime(clock == Clock::wall ? CLOCK_MONOTONIC : CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Runs each case once unmeasured, then `rounds` rounds of `steps` turns.
inline std::vector<Times> interleave(const std::vector<Case>& cases, int rounds, int steps,
                                     Clock clock = Clock::wall) {
    for (const Case& c : cases)
        c.run();
    std::vector<Times> out(cases.size());
    for (int round = 0; round < rounds; ++round) {
        for (Times& t : out)
            t.rounds.emplace_back();
        for (int step = 0; step < steps; ++step)
            // Each step starts with another case, so none always follows the same one.
            for (std::size_t j = 0; j < cases.size(); ++j) {
                const std::size_t i = (std::size_t(step) + j) % cases.size();
                const double start = now_ms(clock);
                cases[i].run();
                out[i].rounds.back().push_back(now_ms(clock) - start);
            }
    }
    return out;
}

// The load average over the last minute, five and fifteen minutes, and the processor count.
inline std::string load() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen + " on " +
           std::to_string(std::max(1u, std::thread::hardware_concurrency())) + " processors";
}

inline void print_rounds(const std::string& name, const Times& t) {
    std::printf("%-34s median %8.2f ms  slowest %8.2f ms  rounds:", name.c_str(), t.typical(),
                t.slowest());
    for (double m : t.round_medians())
        std::printf(" %.2f", m);
    std::printf("\n");
}

} // namespace bench
