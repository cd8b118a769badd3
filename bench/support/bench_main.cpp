// The entry point of every benchmark program: the runtime is started around the run.
#include "imobj/imobj.h"

#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
    CCoreInit runtime;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
