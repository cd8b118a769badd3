// The spin lock's wait.
#include "imos/imspinlock.h"

#include "imos/imthreadexit.h"

#include <thread>

#if defined(_MSC_VER) && (defined(_M_IX86) || defined(_M_X64))
#include <intrin.h>
#endif

namespace {

// Tells the core that this is a spin-wait loop: it saves power and gives a hyperthread sibling
// (perhaps the lock's holder) the execution resources.
inline void CpuRelax() {
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
    __builtin_ia32_pause();
#elif defined(__GNUC__) && defined(__aarch64__)
    __asm__ __volatile__("yield" ::: "memory");
#elif defined(_MSC_VER) && (defined(_M_IX86) || defined(_M_X64))
    _mm_pause();
#endif
}

}  // namespace

// Called after a failed exchange. A section under such a lock is a handful of instructions, so
// a running holder opens the lock within a few pauses (one pause lasts from a few to about 150
// cycles, depending on the core). A holder that does not has most likely lost its processor
// (more threads than cores), and spinning on would only keep it off; so the waiter then gives
// its time slice away. Under contention an early yield also pays on many cores: the waiters
// stop pulling the lock's cache line away from the holder. Lock retries the exchange either way.
// A held lock seen by the process's last thread is abandoned (imos/imthreadexit.h).
bool ImSpinLock::Wait() {
    constexpr int kSpins = 4;
    for (int i = 0; i < kSpins; ++i) {
        CpuRelax();
        if (!m_busy.load(std::memory_order_relaxed))
            return false;
    }
    if (ImThreadExit_OthersEnded())
        return true;
    std::this_thread::yield();
    return false;
}
