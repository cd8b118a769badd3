// A short spin lock for sections of a handful of instructions (library only).
//
// Lock costs one uncontended atomic exchange and Unlock a plain release store. A waiter spins
// briefly on a plain read, pausing the core between reads, and then yields its time slice, so
// that a holder that lost the processor gets to run even when there are more threads than
// cores. Constant-initialised and trivially destructible: usable from load to the very end of
// the process. Never hold one across a call that may block or take another lock of the library.
// A lock whose holder was ended with the process (ImThreadExit_OthersEnded) would never open:
// the last thread takes it over. Every section under these locks leaves its structure readable
// at each step, so what such a holder left half done is still safe to read.
#pragma once

#include "imobj/imdefs.h"

#include <atomic>

class ImSpinLock {
public:
    constexpr ImSpinLock() = default;
    ImSpinLock(const ImSpinLock&) = delete;
    ImSpinLock& operator=(const ImSpinLock&) = delete;

    void Lock() {
        while (m_busy.exchange(true, std::memory_order_acquire)) {
            if (Wait())
                return;  // the holder is gone
        }
    }
    void Unlock() { m_busy.store(false, std::memory_order_release); }

private:
    // Waits a little for the lock to open; true when its holder was ended with the process.
    IMOBJ_LOCAL bool Wait();
    std::atomic<bool> m_busy{false};
};

// Holds an ImSpinLock for its scope.
class ImSpinGuard {
public:
    explicit ImSpinGuard(ImSpinLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~ImSpinGuard() { m_lock.Unlock(); }
    ImSpinGuard(const ImSpinGuard&) = delete;
    ImSpinGuard& operator=(const ImSpinGuard&) = delete;

private:
    ImSpinLock& m_lock;
};
