// Subscript reads and writes on a host object that answers attributes.
#include "imobj/imobj.h"

#include <benchmark/benchmark.h>

namespace {

// Sixteen handles in a plain array answer the attribute calls, so the loops time little more than
// the way from a subscript to the override.
class Slots : public CImExtent {
public:
    IMOBJ_DECLARE_CLASS(Slots, CImExtent, "BENCH")
    CImObj _AttrGet(CImObj key) override {
        unsigned i = key.GetUint();
        // The index is unsigned, so one comparison bounds it; 16 and above read as a default
        // handle.
        return i < 16 ? m_slots[i] : CImObj();
    }
    void _AttrSet(CImObj key, CImObj value) override {
        unsigned i = key.GetUint();
        // A write beyond slot 15 is dropped without a sign.
        if (i < 16)
            m_slots[i] = value;
    }
    int _AttrCount() override { return 16; }

private:
    CImObj m_slots[16];
};

CImObj NewSlots() {
    CImObj v;
    v.SetPtr(new CImObTReleaser<Slots>(), 0);
    return v;
}

void BM_SubscriptRead(benchmark::State& state) {
    CImObj obj = NewSlots();
    // Filled first, so that the loop reads a stored int.
    obj[3] = CImObj(42);
    for (auto _ : state) {
        int v = obj[3];
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_SubscriptRead);

void BM_SubscriptWrite(benchmark::State& state) {
    CImObj obj = NewSlots();
    int i = 0;
    for (auto _ : state)
        obj[3] = CImObj(++i);
}
BENCHMARK(BM_SubscriptWrite);

}  // namespace
