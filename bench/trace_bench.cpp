// The cost of a formatted trace line that goes nowhere (no KAV_TRACE), which is
// what every library pays in production, against finding out that it goes
// nowhere: a look at the variable that names the destination.
#include "src/rtl/trace.h"

#include <benchmark/benchmark.h>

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
    unsetenv("KAV_TRACE");
    for (auto _ : state) {
        const char* destination = std::getenv("KAV_TRACE");
        benchmark::DoNotOptimize(destination && *destination);
    }
}

}

BENCHMARK(Tracef_kavelin)->Name("Tracef/kavelin");
BENCHMARK(Tracef_baseline)->Name("Tracef/baseline");
