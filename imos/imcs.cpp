// The recursive critical section on POSIX: a recursive pthread mutex.
#include "imos/imos_sync.h"

#include <new>

#include <pthread.h>

static_assert(sizeof(pthread_mutex_t) <= 64, "CImCS storage too small for the platform lock");
static_assert(alignof(pthread_mutex_t) <= alignof(std::max_align_t),
              "CImCS storage not aligned for the platform lock");

// The mutex is built by placement new in raw bytes, so launder is needed to reach it through the
// storage pointer.
static pthread_mutex_t* Mutex(unsigned char* storage) {
    return std::launder(reinterpret_cast<pthread_mutex_t*>(storage));
}

CImCS::CImCS() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    // The attributes are only read here, so they can be destroyed right after.
    pthread_mutex_init(new (m_storage) pthread_mutex_t, &attr);
    pthread_mutexattr_destroy(&attr);
}

// No thread may still hold the mutex here; POSIX leaves destroying a locked one undefined.
CImCS::~CImCS() { pthread_mutex_destroy(Mutex(m_storage)); }

void CImCS::Lock() { pthread_mutex_lock(Mutex(m_storage)); }

// The owning thread must unlock once per Lock: after two Locks, the first Unlock still keeps
// others out.
void CImCS::Unlock() { pthread_mutex_unlock(Mutex(m_storage)); }
