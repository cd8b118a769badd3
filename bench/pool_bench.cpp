// Pooled small blocks against the C runtime heap: one ImObj_MemAlloc + ImObj_MemFree pair of 24
// bytes per iteration, beside one malloc + free pair, on 1 and 4 threads. With 4 threads every
// thread uses the same size, which shares one bucket (the pairs stay in each thread's cache);
// the own-size pair gives each thread a size of its own. The burst pairs keep 16 blocks alive at
// once. The critical-section pair shows what one CImCS lock per take and per return would cost.
// The kept-million pair allocates a million blocks, keeps them all, then frees them in the order
// they were made: past the pool's limits every block is a unit carved from a run of 63.
#include "imos/imos_mem.h"
#include "imos/imos_sync.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

constexpr int kBlockSize = 24;

void BM_PoolAllocFree(benchmark::State& state) {
    for (auto _ : state) {
        void* p = ImObj_MemAlloc(kBlockSize, "bench");
        benchmark::DoNotOptimize(p);
        ImObj_MemFree(p);
    }
}

// Each thread its own size, hence its own bucket.
void BM_PoolAllocFreeOwnSize(benchmark::State& state) {
    const int size = kBlockSize + state.thread_index();
    for (auto _ : state) {
        void* p = ImObj_MemAlloc(size, "bench");
        benchmark::DoNotOptimize(p);
        ImObj_MemFree(p);
    }
}

void BM_MallocFree(benchmark::State& state) {
    for (auto _ : state) {
        void* p = std::malloc(kBlockSize);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}

// Several blocks alive at once, freed in reverse: the stack order of a burst.
void BM_PoolBurst(benchmark::State& state) {
    void* blocks[16];
    for (auto _ : state) {
        for (void*& p : blocks)
            p = ImObj_MemAlloc(kBlockSize, "bench");
        benchmark::DoNotOptimize(blocks);
        for (int i = 15; i >= 0; --i)
            ImObj_MemFree(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * 16);
}

void BM_MallocBurst(benchmark::State& state) {
    void* blocks[16];
    for (auto _ : state) {
        for (void*& p : blocks)
            p = std::malloc(kBlockSize);
        benchmark::DoNotOptimize(blocks);
        for (int i = 15; i >= 0; --i)
            std::free(blocks[i]);
    }
    state.SetItemsProcessed(state.iterations() * 16);
}

constexpr int kKept = 1000000;

void BM_PoolKeptMillion(benchmark::State& state) {
    std::vector<void*> blocks(kKept);
    for (auto _ : state) {
        for (void*& p : blocks)
            p = ImObj_MemAlloc(kBlockSize, "bench");
        benchmark::DoNotOptimize(blocks.data());
        for (void* p : blocks)
            ImObj_MemFree(p);
    }
    state.SetItemsProcessed(state.iterations() * kKept);
}

void BM_MallocKeptMillion(benchmark::State& state) {
    std::vector<void*> blocks(kKept);
    for (auto _ : state) {
        for (void*& p : blocks)
            p = std::malloc(kBlockSize);
        benchmark::DoNotOptimize(blocks.data());
        for (void* p : blocks)
            std::free(p);
    }
    state.SetItemsProcessed(state.iterations() * kKept);
}

CImCS g_cs;

void BM_TwoCriticalSections(benchmark::State& state) {
    for (auto _ : state) {
        g_cs.Lock();
        benchmark::ClobberMemory();
        g_cs.Unlock();
        g_cs.Lock();
        benchmark::ClobberMemory();
        g_cs.Unlock();
    }
}

}  // namespace

BENCHMARK(BM_PoolAllocFree)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_PoolAllocFreeOwnSize)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_MallocFree)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_PoolBurst)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_MallocBurst)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_PoolKeptMillion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MallocKeptMillion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoCriticalSections)->Threads(1)->Threads(4)->UseRealTime();
