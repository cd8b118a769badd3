// A host extension object that counts its constructions and destructions, for catching leaks
// and double releases, and that can run a hook while it uninitialises.
#pragma once

#include "imobj/imobj.h"

#include <atomic>
#include <functional>

namespace imtest {

struct Counts {
    std::atomic<int> alive{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> uninits{0};
};

class CountingObject : public CImExtent {
public:
    IMOBJ_DECLARE_CLASS(CountingObject, CImExtent, "IMTEST")

    explicit CountingObject(Counts* counts = nullptr) : m_counts(counts) {
        if (m_counts)
            ++m_counts->alive;
    }
    ~CountingObject() {
        if (m_counts) {
            --m_counts->alive;
            ++m_counts->destroyed;
        }
    }

    void _Uninit() override {
        if (m_counts)
            ++m_counts->uninits;
        if (onUninit)
            onUninit(this);
        CImExtent::_Uninit();
    }

    std::function<void(CountingObject*)> onUninit;

private:
    Counts* m_counts;
};

// A handle adopting a new CountingObject.
inline CImObj NewCounting(Counts* counts) {
    CImObj v;
    v.SetPtr(new CImObTReleaser<CountingObject>(counts), 0);
    return v;
}

}  // namespace imtest
