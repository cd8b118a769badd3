// Copy and destroy of a handle to a shared heap object, next to std::shared_ptr, on one thread
// and on four threads sharing the object.
#include "imobj/imobj.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Each pass takes and drops one reference to an object that a function-local static keeps alive,
// so the count stays above zero and no pass pays for allocating or freeing it. The threaded runs
// all work on that one count.
class Payload : public CImExtent {
public:
    IMOBJ_DECLARE_CLASS(Payload, CImExtent, "BENCH")
    int value = 0;
};

CImObj& SharedHandle() {
    // The initializer runs once even if four threads arrive together, since C++ makes the others
    // wait for it.
    static CImObj handle = [] {
        CImObj v;
        v.SetPtr(new CImObTReleaser<Payload>(), 0);
        return v;
    }();
    return handle;
}

std::shared_ptr<int>& SharedPtr() {
    static std::shared_ptr<int> p = std::make_shared<int>(0);
    return p;
}

void BM_HandleCopyDestroy(benchmark::State& state) {
    CImObj& source = SharedHandle();
    for (auto _ : state) {
        CImObj copy(source);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_HandleCopyDestroy)->Threads(1)->Threads(4)->UseRealTime();

void BM_SharedPtrCopyDestroy(benchmark::State& state) {
    std::shared_ptr<int>& source = SharedPtr();
    for (auto _ : state) {
        std::shared_ptr<int> copy(source);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_SharedPtrCopyDestroy)->Threads(1)->Threads(4)->UseRealTime();

void BM_HandleAssign(benchmark::State& state) {
    CImObj& source = SharedHandle();
    CImObj target;
    for (auto _ : state) {
        target = source;
        // Clearing here lets every assignment start from an empty target.
        target.Clear();
        benchmark::DoNotOptimize(target);
    }
}
BENCHMARK(BM_HandleAssign);

}  // namespace
