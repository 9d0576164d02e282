// The cost of a formatted trace line that goes nowhere (no KAV_TRACE), which is
// what every library pays in production, against formatting the same text alone.
#include "src/rtl/trace.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

void Tracef_kavelin(benchmark::State& state)
{
    unsetenv("KAV_TRACE");
    long n = 0;
    for (auto _ : state)
        kav::tracef("module.cpp", 42, "opened %s with %ld entries\n", "catalog:entry", ++n);
}

void Tracef_baseline(benchmark::State& state)
{
    long n = 0;
    char buffer[kav::trace_buffer_size];
    for (auto _ : state) {
        std::snprintf(buffer, sizeof buffer, "module.cpp(%d) : opened %s with %ld entries\n", 42, "catalog:entry", ++n);
        benchmark::DoNotOptimize(buffer);
    }
}

}

BENCHMARK(Tracef_kavelin)->Name("Tracef/kavelin");
BENCHMARK(Tracef_baseline)->Name("Tracef/baseline");
