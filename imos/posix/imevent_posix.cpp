// Events on POSIX: a mutex, a condition variable on the monotonic clock, a signalled flag and
// the reset mode.
#include "imos/imevent_state.h"

#include <cerrno>
#include <ctime>
#include <new>

#include <pthread.h>

struct IMOBJ_LOCAL ImEventPlatform {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool manualReset = false;
    bool signalled = false;

    // Sets up the mutex and the condition variable; 0 (with nothing left to undo) on failure.
    int Open() {
        pthread_condattr_t attr;
        if (pthread_condattr_init(&attr) != 0)
            return 0;
        int ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
                 pthread_cond_init(&cond, &attr) == 0;
        pthread_condattr_destroy(&attr);
        if (ok && pthread_mutex_init(&mutex, nullptr) != 0) {
            pthread_cond_destroy(&cond);
            ok = 0;
        }
        return ok;
    }
    void Close() {
        pthread_cond_destroy(&cond);
        pthread_mutex_destroy(&mutex);
    }

    // Waits with the mutex held until the event is signalled or the time is up.
    void WaitSignalled(int milliseconds);
};

// The absolute monotonic time milliseconds from now.
static timespec Deadline(int milliseconds) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += milliseconds / 1000;
    t.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

void ImEventPlatform::WaitSignalled(int milliseconds) {
    if (milliseconds < 0) {
        while (!signalled)
            pthread_cond_wait(&cond, &mutex);
        return;
    }
    if (milliseconds == 0)
        return;
    const timespec deadline = Deadline(milliseconds);
    while (!signalled) {
        if (pthread_cond_timedwait(&cond, &mutex, &deadline) == ETIMEDOUT)
            return;
    }
}

ImEventPlatform* ImEventPlatform_Open(int manualReset, int initialState) {
    ImEventPlatform* e = nullptr;
    try {
        e = new ImEventPlatform;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (!e || !e->Open()) {
        delete e;
        return nullptr;
    }
    e->manualReset = manualReset != 0;
    e->signalled = initialState != 0;
    return e;
}

void ImEventPlatform_Close(ImEventPlatform* e) {
    e->Close();
    delete e;
}

int ImEventPlatform_Set(ImEventPlatform* e) {
    if (pthread_mutex_lock(&e->mutex) != 0)
        return 0;
    e->signalled = true;
    // A manual-reset event releases every waiter; an automatic one releases one, which clears it.
    if (e->manualReset)
        pthread_cond_broadcast(&e->cond);
    else
        pthread_cond_signal(&e->cond);
    pthread_mutex_unlock(&e->mutex);
    return 1;
}

int ImEventPlatform_Reset(ImEventPlatform* e) {
    if (pthread_mutex_lock(&e->mutex) != 0)
        return 0;
    e->signalled = false;
    pthread_mutex_unlock(&e->mutex);
    return 1;
}

int ImEventPlatform_Wait(ImEventPlatform* e, int milliseconds) {
    if (pthread_mutex_lock(&e->mutex) != 0)
        return 0;
    e->WaitSignalled(milliseconds);
    const int signalled = e->signalled ? 1 : 0;
    if (signalled && !e->manualReset)
        e->signalled = false;
    pthread_mutex_unlock(&e->mutex);
    return signalled;
}
