// Events: a mutex, a condition variable on the monotonic clock, a signalled flag and the reset
// mode, shared by every CImEvent that names the event and freed with the last one.
#include "imos/imos_sync.h"

#include "imos/imlog_i.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <new>

#include <pthread.h>

// Source name and lines that the internal-check reports of events carry.
static const char kEventFile[] = "imos/imevent";
enum { kLineCreate = 142, kLineSet = 166, kLineReset = 181 };

struct IMOBJ_LOCAL CImEvent::State {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    std::atomic<long> refs{1};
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

    // A new event with one reference, or null when memory or the platform fails.
    static State* New(int manualReset, int initialState) {
        State* s = nullptr;
        try {
            s = new State;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        if (!s || !s->Open()) {
            delete s;
            return nullptr;
        }
        s->manualReset = manualReset != 0;
        s->signalled = initialState != 0;
        return s;
    }
    static void AddRef(State* s) {
        if (s)
            s->refs.fetch_add(1, std::memory_order_relaxed);
    }
    static void Release(State* s) {
        if (s && s->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            s->Close();
            delete s;
        }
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

void CImEvent::State::WaitSignalled(int milliseconds) {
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

CImEvent::CImEvent() : m_hEvent(nullptr) {}

CImEvent::CImEvent(const CImEvent& other) : m_hEvent(other.m_hEvent) { State::AddRef(m_hEvent); }

CImEvent& CImEvent::operator=(const CImEvent& other) {
    // Take the new reference before dropping the old one, so self-assignment is harmless.
    State* old = m_hEvent;
    State::AddRef(other.m_hEvent);
    m_hEvent = other.m_hEvent;
    State::Release(old);
    return *this;
}

CImEvent::~CImEvent() { Destroy(); }

int CImEvent::Create(int manualReset, int initialState) {
    Destroy();
    m_hEvent = State::New(manualReset, initialState);
    if (!m_hEvent) {
        IMOS_ReportCheck("m_hEvent == NULL", kEventFile, kLineCreate);
        return 0;
    }
    return 1;
}

int CImEvent::Set() {
    State* s = m_hEvent;
    if (!s)
        return 0;
    if (pthread_mutex_lock(&s->mutex) != 0) {
        IMOS_ReportCheck("!::SetEvent( m_hEvent )", kEventFile, kLineSet);
        return 0;
    }
    s->signalled = true;
    // A manual-reset event releases every waiter; an automatic one releases one, which clears it.
    if (s->manualReset)
        pthread_cond_broadcast(&s->cond);
    else
        pthread_cond_signal(&s->cond);
    pthread_mutex_unlock(&s->mutex);
    return 1;
}

int CImEvent::Reset() {
    State* s = m_hEvent;
    if (!s)
        return 0;
    if (pthread_mutex_lock(&s->mutex) != 0) {
        IMOS_ReportCheck("!::ResetEvent( m_hEvent )", kEventFile, kLineReset);
        return 0;
    }
    s->signalled = false;
    pthread_mutex_unlock(&s->mutex);
    return 1;
}

int CImEvent::Wait(int milliseconds) {
    State* s = m_hEvent;
    if (!s || pthread_mutex_lock(&s->mutex) != 0)
        return 0;
    s->WaitSignalled(milliseconds);
    const int signalled = s->signalled ? 1 : 0;
    if (signalled && !s->manualReset)
        s->signalled = false;
    pthread_mutex_unlock(&s->mutex);
    return signalled;
}

void CImEvent::Destroy() {
    State* s = m_hEvent;
    m_hEvent = nullptr;
    State::Release(s);
}

int CImEvent::EnsureInitialized() const { return m_hEvent ? 1 : 0; }
