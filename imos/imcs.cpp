// The lock interface, the recursive critical section and the scoped guard.
#include "imos/imos_sync.h"

#include <new>

#include <pthread.h>

// Wraps a recursive pthread mutex, built in the object's own byte storage, behind a virtual lock
// interface, and adds a scoped guard that remembers whether it holds the lock.
static_assert(sizeof(pthread_mutex_t) <= 64, "CImCS storage too small for the platform lock");
static_assert(alignof(pthread_mutex_t) <= alignof(std::max_align_t),
              "CImCS storage not aligned for the platform lock");

// The base class locks nothing, so a guard on a plain CImCSBase costs no mutex.
void CImCSBase::Lock() {}
void CImCSBase::Unlock() {}
CImCSBase::~CImCSBase() = default;

static pthread_mutex_t* Mutex(unsigned char* storage) {
    return std::launder(reinterpret_cast<pthread_mutex_t*>(storage));
}

CImCS::CImCS() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // A thread may lock again while holding the mutex; each Lock then needs its own Unlock.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(new (m_storage) pthread_mutex_t, &attr);
    pthread_mutexattr_destroy(&attr);
}

CImCS::~CImCS() { pthread_mutex_destroy(Mutex(m_storage)); }

void CImCS::Lock() { pthread_mutex_lock(Mutex(m_storage)); }

void CImCS::Unlock() { pthread_mutex_unlock(Mutex(m_storage)); }

CImAutoLock::CImAutoLock(CImCSBase& lock, bool lockNow) : m_lock(lock), m_locked(false) {
    if (lockNow)
        Lock();
}

// Does nothing after an early Unlock, as m_locked is already false.
CImAutoLock::~CImAutoLock() { Unlock(); }

void CImAutoLock::Lock() {
    if (m_locked)
        return;
    m_lock.Lock();
    m_locked = true;
}

void CImAutoLock::Unlock() {
    if (!m_locked)
        return;
    m_lock.Unlock();
    m_locked = false;
}
